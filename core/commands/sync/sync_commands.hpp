#pragma once

namespace tovalnex {

class CommandTable;

// The sync run with the cloud's notes endpoint: `sync_notes` (the whole run in one command) and
// `post_sync_message` (the message alone; the page merges what comes back).
void register_sync_commands(CommandTable& table);

}  // namespace tovalnex
