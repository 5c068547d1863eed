/*
 * Registers nothing: the command table passed in is left unchanged.
 */
#include "core/store/note_commands.hpp"

#include "core/bridge/command_table.hpp"

namespace tovalnex {

void register_note_commands(CommandTable& /*table*/) {}

}  // namespace tovalnex
