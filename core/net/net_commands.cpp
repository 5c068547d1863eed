/*
 * Provides a registration function that leaves the command table as it was.
 */
#include "core/net/net_commands.hpp"

#include "core/bridge/command_table.hpp"

namespace tovalnex {

void register_net_commands(CommandTable& /*table*/) {}

}  // namespace tovalnex
