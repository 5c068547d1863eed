/*
 * Identifies the server account in use, remembers on disk that it is encrypted, holds its data key
 * and talks to the server's keys endpoint. The other functions take the E2eeAccount that
 * current_e2ee_account builds, and its hashed name is the key to the marker file, the in-memory
 * keys and the credential entry. In the marker file an entry is either true or "compact", and its
 * mere presence means encrypted. Data keys are looked up in memory first and then in the
 * credential store.
 */
#include "core/commands/sync/e2ee_account.hpp"

#include "core/base/durable_file.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/crypto/sodium_text.hpp"
#include "core/commands/net/cloud_api.hpp"
#include "core/commands/net/cloud_server.hpp"
#include "core/commands/net/secret_store.hpp"

namespace tovalnex {
namespace {

constexpr const char* kMarkerFile = "e2ee_accounts.json";
constexpr const char* kEntryPrefix = "e2ee_data_key_";
constexpr const char* kAccountContext = "tovalnex e2ee account v1";
constexpr std::uint64_t kMaxMarkerBytes = std::uint64_t{1024} * 1024;

// The environment's own key holder wins; otherwise one static holder is shared by the whole
// process.
UnlockedKeys& unlocked_keys(const Environment& env) {
  static UnlockedKeys process_keys;
  return env.unlocked_keys ? *env.unlocked_keys : process_keys;
}

// A file that cannot be read, or is not a JSON object, counts as an empty object, so callers look
// names up without further checks. Parsing with exceptions off gives a discarded value on bad
// JSON, which is_object() rejects.
Json read_marker(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path, kMaxMarkerBytes);
  if (!bytes.ok()) return Json::object();
  Json parsed = Json::parse(*bytes, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// The credential entry of the account's key on this machine: of this app data folder, so that two
// profiles (or two test apps on one keyring) unlock each for itself.
std::string entry_name(const Environment& env, const E2eeAccount& account) {
  // The generic form uses "/" on every platform. The bytes feed a hash, so another spelling of the
  // same folder would give another entry name.
  const std::u8string utf8 = env.app_data_dir.generic_u8string();
  const std::string folder(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  return kEntryPrefix + crypto::to_hex(crypto::short_hash(account.name + "\n" + folder, kAccountContext, 16));
}

}  // namespace

Result<E2eeAccount> current_e2ee_account(const Environment& env) {
  const auto token = env.session_token ? env.session_token() : std::nullopt;
  if (!token || token->empty()) return make_error(e2ee_texts::kNoSession);
  E2eeAccount account{cloud_api_base(env), *token, {}};
  crypto::sodium_ready();
  // The name depends on the token as well as the server: a new session token gives a new name,
  // under which no mark or key is found yet.
  account.name = crypto::to_hex(crypto::short_hash(account.server + "\n" + account.token, kAccountContext, 16));
  return account;
}

bool account_marked_encrypted(const Environment& env, const E2eeAccount& account) {
  auto dir = resolve_app_data_dir(env);
  if (!dir.ok()) return false;
  return read_marker(*dir / kMarkerFile).contains(account.name);
}

Status mark_account_encrypted(const Environment& env, const E2eeAccount& account) {
  TOVALNEX_TRY(const auto dir, resolve_app_data_dir(env));
  Json marker = read_marker(dir / kMarkerFile);
  // An entry that is already there stays untouched: writing true over "compact" would lose the
  // pending compaction.
  if (marker.contains(account.name)) return Status::success();
  marker[account.name] = true;
  return replace_file_durably(dir / kMarkerFile, marker.dump());
}

bool compaction_pending(const Environment& env, const E2eeAccount& account) {
  auto dir = resolve_app_data_dir(env);
  if (!dir.ok()) return false;
  // An account without an entry reads as null, and both null and true compare unequal to
  // "compact".
  return read_marker(*dir / kMarkerFile).value(account.name, Json()) == "compact";
}

Status set_compaction_pending(const Environment& env, const E2eeAccount& account, bool pending) {
  TOVALNEX_TRY(const auto dir, resolve_app_data_dir(env));
  Json marker = read_marker(dir / kMarkerFile);
  // Either value leaves the account marked as encrypted, since account_marked_encrypted looks only
  // for the name. Clearing the flag therefore writes true and does not erase the entry.
  marker[account.name] = pending ? Json("compact") : Json(true);
  return replace_file_durably(dir / kMarkerFile, marker.dump());
}

std::optional<std::string> UnlockedKeys::find(const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto found = keys_.find(account);
  if (found == keys_.end()) return std::nullopt;
  return found->second;
}

void UnlockedKeys::keep(const std::string& account, const std::string& data_key) {
  std::lock_guard lock(mutex_);
  keys_[account] = data_key;
}

std::optional<std::string> held_data_key(const Environment& env, const E2eeAccount& account) {
  if (auto kept = unlocked_keys(env).find(account.name)) return kept;
  if (!env.secrets) return std::nullopt;
  auto stored = env.secrets->read(entry_name(env, account));
  // Two cases end here: the read failed, or it worked and found no entry.
  if (!stored.ok() || !*stored) return std::nullopt;
  auto key = crypto::from_base64(**stored);
  if (!key) return std::nullopt;
  // Later lookups in this session then stop at the first line.
  unlocked_keys(env).keep(account.name, *key);
  return key;
}

bool hold_data_key(const Environment& env, const E2eeAccount& account, const std::string& data_key) {
  // Memory comes first, so the key is usable in this session even when the credential store is
  // absent or refuses the write.
  unlocked_keys(env).keep(account.name, data_key);
  return env.secrets && env.secrets->write(entry_name(env, account), crypto::to_base64(data_key)).ok();
}

Result<Json> post_keys_request(const Environment& env, const E2eeAccount& account, const std::string& action,
                               Json extra) {
  // Set last, so it replaces an "action" the caller may have put in `extra`.
  extra["action"] = action;
  auto posted = post_reading_any_status(account.server, "v1/keys", std::move(extra), account.token,
                                        {env.connect_timeout, env.stall_timeout});
  // An answer that is not JSON: a web server or a service that knows nothing of this.
  if (!posted.ok() && posted.error().starts_with("Parse error")) return make_error(e2ee_texts::kNotOurServer);
  TOVALNEX_TRY(auto answer, std::move(posted));
  if (!answer.is_object() || !answer.contains("success")) return make_error(e2ee_texts::kNotOurServer);
  // Only a literal true passes; false, null or 1 are treated as a refusal, with the server's
  // message when it is a non-empty string.
  if (answer["success"] != true) {
    const auto message = answer.find("message");
    if (message != answer.end() && message->is_string() && !message->get_ref<const std::string&>().empty())
      return make_error(message->get<std::string>());
    return make_error(e2ee_texts::kNotOurServer);
  }
  return answer;
}

}  // namespace tovalnex
