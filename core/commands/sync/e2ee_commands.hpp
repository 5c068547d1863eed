#pragma once

namespace tovalnex {

class CommandTable;

// e2ee_status, e2ee_setup, e2ee_unlock, e2ee_change_passphrase, e2ee_key_storage: end-to-end
// encryption of the current server account.
void register_e2ee_commands(CommandTable& table);

}  // namespace tovalnex
