#pragma once

namespace tovalnex {

class CommandTable;

// `post_sync_message`: sends the cloud's sync message for the notes on disk. It joins the note
// store and the cloud client, so it lives with the composition of the command groups.
void register_sync_commands(CommandTable& table);

}  // namespace tovalnex
