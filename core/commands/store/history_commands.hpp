#pragma once

namespace tovalnex {
class CommandTable;

// The earlier versions of notes and the deleted notes: listing, reading and restoring them.
void register_history_commands(CommandTable& table);
}  // namespace tovalnex
