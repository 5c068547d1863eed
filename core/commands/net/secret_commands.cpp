/*
 * Gives the page commands to read, write and delete named entries in the credential store. Every
 * handler passes the name through entry_name before it asks for the store, so a refused name never
 * reaches it. They run on workers because a store call blocks until the keychain answers or the
 * time limit passes.
 */
#include "core/commands/net/secret_commands.hpp"

#include "core/bridge/command_table.hpp"
#include "core/commands/net/secret_store.hpp"

namespace tovalnex {
namespace {

// The pointer is borrowed: the environment keeps ownership, so use it only within the call.
Result<SecretStore*> store_of(const CallContext& call) {
  if (!call.env.secrets) return make_error(kNoSecretService);
  return call.env.secrets.get();
}

Result<std::string> entry_name(const CallContext& call) {
  TOVALNEX_TRY(auto name, call.args.text("name"));
  if (name.empty()) return make_error("Tên khóa không được để trống");
  // The keys of end-to-end encryption are the core's alone: no page code reads or replaces them.
  if (name.starts_with("e2ee_")) return make_error("Không được phép dùng khóa này");
  return name;
}

}  // namespace

void register_secret_commands(CommandTable& table) {
  table.add("secret_get", Runs::worker, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(auto name, entry_name(call));
    // The core sends the session token itself; no page code needs to see it.
    if (name == kSessionTokenEntry) return CommandResult::error("Không được phép đọc khóa này");
    TOVALNEX_TRY(auto* store, store_of(call));
    TOVALNEX_TRY(auto value, store->read(name));
    // A missing entry is no error: it answers null, whereas a stored empty text answers "".
    return value ? CommandResult::json(Json(*value)) : CommandResult::null();
  });

  table.add("secret_set", Runs::worker, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(auto name, entry_name(call));
    TOVALNEX_TRY(auto value, call.args.text("value"));
    TOVALNEX_TRY(auto* store, store_of(call));
    if (auto written = store->write(name, value); !written) return CommandResult::error(written.error());
    return CommandResult::null();
  });

  table.add("secret_delete", Runs::worker, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(auto name, entry_name(call));
    TOVALNEX_TRY(auto* store, store_of(call));
    // Deleting an entry that does not exist succeeds, as remove() accepts EntryNotFound.
    if (auto removed = store->remove(name); !removed) return CommandResult::error(removed.error());
    return CommandResult::null();
  });
}

}  // namespace tovalnex
