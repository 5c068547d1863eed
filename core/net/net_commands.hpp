/*
 * Declares one registration function; a forward declaration of the table is enough.
 */
#pragma once

namespace tovalnex {
class CommandTable;

void register_net_commands(CommandTable& table);
}  // namespace tovalnex
