/*
 * Declares the function that adds the file commands to a table.
 */
#pragma once

namespace tovalnex {
class CommandTable;

void register_file_commands(CommandTable& table);
}  // namespace tovalnex
