/*
 * Hands one command table to the register function of each command group in turn. A new group
 * joins by including its header here and adding its call to the list.
 */
#include "core/app/all_commands.hpp"

#include "core/bridge/command_table.hpp"
#include "core/commands/files/file_commands.hpp"
#include "core/commands/net/net_commands.hpp"
#include "core/commands/net/secret_commands.hpp"
#include "core/commands/store/history_commands.hpp"
#include "core/commands/store/note_commands.hpp"
#include "core/commands/sync/e2ee_commands.hpp"
#include "core/commands/sync/sealed_images.hpp"
#include "core/commands/sync/sync_commands.hpp"
#include "core/commands/transfer/transfer_commands.hpp"
#include "core/commands/window/window_commands.hpp"

namespace tovalnex {

// The table is filled in place and stays the caller's. The calls return nothing that is checked
// here, so this function reports no failure.
void register_all_commands(CommandTable& table) {
  register_note_commands(table);
  register_history_commands(table);
  register_file_commands(table);
  register_app_commands(table);
  register_window_commands(table);
  register_net_commands(table);
  register_secret_commands(table);
  register_sync_commands(table);
  register_e2ee_commands(table);
  register_sealed_image_commands(table);
  register_transfer_commands(table);
}

}  // namespace tovalnex
