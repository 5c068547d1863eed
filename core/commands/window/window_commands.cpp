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

void register_window_commands(CommandTable& table) {
  table.add("window_minimize", Runs::ui, window_operation(&WindowControl::minimize));
  table.add("window_maximize", Runs::ui, window_operation(&WindowControl::toggle_maximize));
  table.add("window_close", Runs::ui, window_operation(&WindowControl::close_window));
  table.add("window_start_drag", Runs::ui, window_operation(&WindowControl::start_drag));
}

}  // namespace tovalnex
