/*
 * Provides a registration function that adds nothing to the command table.
 */
#include "core/files/file_commands.hpp"

#include "core/bridge/command_table.hpp"

namespace tovalnex {

void register_file_commands(CommandTable& /*table*/) {}

}  // namespace tovalnex
