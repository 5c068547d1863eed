/*
 * Enters the note commands by name into the program's command table.
 */
#pragma once

namespace tovalnex {
class CommandTable;

void register_note_commands(CommandTable& table);
}  // namespace tovalnex
