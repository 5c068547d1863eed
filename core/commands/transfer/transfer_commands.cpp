#include "core/commands/transfer/transfer_commands.hpp"

#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"

namespace tovalnex {
namespace {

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
  Json chosen = Json::array();
  for (const auto& path : call.env.pick_import_paths(folder.value_or(false))) chosen.push_back(path_to_text(path));
  return CommandResult::json(chosen);
}

}  // namespace

void register_transfer_commands(CommandTable& table) {
  table.add("import_notes", Runs::worker, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(const auto paths, call.args.decode<std::vector<std::string>>("paths", decode_text_list));
    (void)paths;
    return CommandResult::error("Chưa hỗ trợ nhập ghi chú");
  });
  table.add("export_all_notes", Runs::worker, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(const auto format, call.args.text("format"));
    if (format != "markdown") return CommandResult::error("Định dạng không được hỗ trợ: " + format);
    return CommandResult::error("Chưa hỗ trợ xuất ghi chú");
  });
  table.add("export_note", Runs::worker, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(const auto id, call.args.text("id"));
    TOVALNEX_TRY(const auto format, call.args.text("format"));
    (void)id;
    if (format != "markdown" && format != "html" && format != "pdf")
      return CommandResult::error("Định dạng không được hỗ trợ: " + format);
    return CommandResult::error("Chưa hỗ trợ xuất ghi chú");
  });
  table.add("get_transfer_progress", Runs::ui, [](CallContext&) -> CommandResult {
    return CommandResult::json(Json{{"running", false}, {"kind", ""}, {"done", 0}, {"total", 0}});
  });
  table.add("pick_import_paths", Runs::ui, pick_import_paths);
}

}  // namespace tovalnex
