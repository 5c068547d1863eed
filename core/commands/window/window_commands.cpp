#include "core/commands/window/window_commands.hpp"

#include "core/base/app_paths.hpp"
#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"

namespace tovalnex {
namespace {

// Window operations never fail towards the page: without a window they do nothing.
CommandHandler window_operation(void (WindowControl::*operation)()) {
  return [operation](CallContext& call) {
    if (call.env.window != nullptr) (call.env.window->*operation)();
    return CommandResult::null();
  };
}

}  // namespace

void register_app_commands(CommandTable& table) {
  table.add("get_app_data_path", Runs::ui, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(auto dir, resolve_app_data_dir(call.env));
    return CommandResult::json(path_to_text(dir));
  });
  table.add("exit_app", Runs::ui, window_operation(&WindowControl::exit_app));
}

// The folder exports go to, shown in the file manager. Takes no path: the page cannot name what
// gets opened.
CommandResult open_documents_folder(CallContext& call) {
  const std::optional<std::filesystem::path> documents =
      call.env.documents_dir ? call.env.documents_dir() : std::nullopt;
  if (!documents || documents->empty()) return CommandResult::error("Không tìm thấy thư mục Documents");
  if (!call.env.open_folder || !call.env.open_folder(*documents))
    return CommandResult::error("Không mở được thư mục " + path_to_text(*documents));
  return CommandResult::null();
}

void register_window_commands(CommandTable& table) {
  table.add("open_documents_folder", Runs::ui, open_documents_folder);
  table.add("window_minimize", Runs::ui, window_operation(&WindowControl::minimize));
  table.add("window_maximize", Runs::ui, window_operation(&WindowControl::toggle_maximize));
  table.add("window_close", Runs::ui, window_operation(&WindowControl::close_window));
  table.add("window_start_drag", Runs::ui, window_operation(&WindowControl::start_drag));
}

}  // namespace tovalnex
