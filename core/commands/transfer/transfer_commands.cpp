/*
 * Connects the command table to note import and export. The handlers that move notes decode their
 * arguments first and then claim the one process-wide transfer with a TransferRun, so bad
 * arguments never occupy it. The claim lasts until the handler returns, early error returns
 * included, and another import or export started meanwhile gets kTransferBusy. Counts go to the
 * shared transfer_progress(), which get_transfer_progress reads without a claim and so can answer
 * during a run.
 */
#include "core/commands/transfer/transfer_commands.hpp"

#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"
#include "core/commands/transfer/note_export.hpp"
#include "core/commands/transfer/note_import.hpp"
#include "core/commands/transfer/transfer_progress.hpp"

namespace tovalnex {
namespace {

// One item that is not a string fails the whole list: ["a", 3] gives an error about the 3, not a
// list holding "a".
Result<std::vector<std::string>> decode_text_list(const Json& value) {
  if (!value.is_array()) return make_error(describe_invalid_type(value, "a sequence"));
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return make_error(describe_invalid_type(item, "a string"));
    list.push_back(item.get<std::string>());
  }
  return list;
}

CommandResult pick_import_paths(CallContext& call) {
  TOVALNEX_TRY(const auto folder, call.args.optional_flag("folder"));
  if (!call.env.pick_import_paths) return CommandResult::error("Không mở được hộp chọn file");
  // Starts as an array so that choosing nothing still answers an empty list.
  Json chosen = Json::array();
  for (const auto& path : call.env.pick_import_paths(folder.value_or(false))) chosen.push_back(path_to_text(path));
  return CommandResult::json(chosen);
}

CommandResult import_notes_command(CallContext& call) {
  TOVALNEX_TRY(const auto texts, call.args.decode<std::vector<std::string>>("paths", decode_text_list));
  std::vector<std::filesystem::path> paths;
  paths.reserve(texts.size());
  for (const std::string& text : texts) paths.push_back(path_from_text(text));
  // Has to be a named local: a temporary would end the run at this semicolon, before the import
  // begins.
  const TransferRun run(transfer_progress(), "import");
  if (!run.started()) return CommandResult::error(kTransferBusy);
  return CommandResult::json(report_json(import_notes(call.env, paths, transfer_progress())));
}

CommandResult export_all_notes(CallContext& call) {
  TOVALNEX_TRY(const auto format, call.args.text("format"));
  if (format != "markdown") return CommandResult::error("Định dạng không được hỗ trợ: " + format);
  const TransferRun run(transfer_progress(), "export");
  if (!run.started()) return CommandResult::error(kTransferBusy);
  TOVALNEX_TRY(const auto path, export_all_markdown(call.env, transfer_progress()));
  return CommandResult::json(path_to_text(path));
}

CommandResult export_note_command(CallContext& call) {
  TOVALNEX_TRY(const auto id, call.args.text("id"));
  TOVALNEX_TRY(const auto format, call.args.text("format"));
  const TransferRun run(transfer_progress(), "export");
  if (!run.started()) return CommandResult::error(kTransferBusy);
  // A single note is one step, so polling sees 0 of 1 until the export has succeeded; a failed one
  // returns before advance().
  transfer_progress().set_total(1);
  TOVALNEX_TRY(const auto path, export_note(call.env, id, format));
  transfer_progress().advance();
  return CommandResult::json(path_to_text(path));
}

}  // namespace

void register_transfer_commands(CommandTable& table) {
  table.add("import_notes", Runs::worker, import_notes_command);
  table.add("export_all_notes", Runs::worker, export_all_notes);
  table.add("export_note", Runs::worker, export_note_command);
  table.add("get_transfer_progress", Runs::ui,
            [](CallContext&) -> CommandResult { return CommandResult::json(transfer_progress().snapshot()); });
  table.add("pick_import_paths", Runs::ui, pick_import_paths);
}

}  // namespace tovalnex
