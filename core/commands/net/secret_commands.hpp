#pragma once

namespace tovalnex {
class CommandTable;

// secret_get, secret_set, secret_delete: the page's access to the OS credential store
// (AI API keys; the session token may be set or deleted but never read back).
void register_secret_commands(CommandTable& table);
}  // namespace tovalnex
