#pragma once

namespace tovalnex {
class CommandTable;

// Every command of the app, registered from this one place.
void register_all_commands(CommandTable& table);

}  // namespace tovalnex
