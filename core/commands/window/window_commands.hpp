#pragma once

namespace tovalnex {
class CommandTable;

// get_app_data_path, exit_app.
void register_app_commands(CommandTable& table);
// window_minimize, window_maximize, window_close, window_start_drag.
void register_window_commands(CommandTable& table);
}  // namespace tovalnex
