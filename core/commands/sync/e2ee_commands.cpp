/*
 * Commands that turn end-to-end encryption on, unlock it, change its passphrase and report its
 * state. One random data key belongs to the account; the server stores it only wrapped, once under
 * a key derived from the passphrase and once under the recovery key. Each command that talks to
 * the server first finds the current account and fetches its stored keys, then unwraps or wraps
 * the data key here. The unwrapped key goes to hold_data_key, where held_data_key finds it later.
 */
#include "core/commands/sync/e2ee_commands.hpp"

#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"
#include "core/commands/crypto/data_key.hpp"
#include "core/commands/crypto/recovery_key.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/store/stamp.hpp"
#include "core/commands/sync/e2ee_account.hpp"
#include "core/commands/sync/sync_record.hpp"

namespace tovalnex {
namespace {

constexpr std::size_t kMinPassphraseChars = 8;
constexpr const char* kShortPassphrase = "Cụm mật khẩu cần ít nhất 8 ký tự";
constexpr const char* kAlreadyOn =
    "Tài khoản này đã bật mã hóa đầu cuối: hãy mở khóa bằng cụm mật khẩu hoặc khóa khôi phục";
constexpr const char* kNotOn = "Tài khoản này chưa bật mã hóa đầu cuối";
constexpr const char* kNeedOneSecret = "Cần cụm mật khẩu hoặc khóa khôi phục (một trong hai)";
constexpr const char* kBadRecoveryForm =
    "Khóa khôi phục không hợp lệ: cần 8 nhóm chữ và số như lúc bật mã hóa (kiểm tra lại từng ký tự)";
constexpr const char* kBadKeysOnServer = "Khóa mã hóa trên máy chủ không hợp lệ";
constexpr const char* kNotesUnsaved = "Không ghi được ghi chú để mã hóa lại";

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continuation bytes
// have. "Cụm" is 5 bytes, of which the two continuation bytes of "ụ" are skipped, giving 3.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  return count;
}

// For passphrases being chosen, in setup and change_passphrase. Those that open existing keys are
// not measured: unwrapping decides whether they are right.
Result<std::string> passphrase_arg(const CallContext& call, std::string_view key) {
  TOVALNEX_TRY(auto passphrase, call.args.text(key));
  if (code_points(passphrase) < kMinPassphraseChars) return make_error(kShortPassphrase);
  return passphrase;
}

// The account's stored key material, or nothing when encryption is off (or the account was made
// with --encrypted and no device has set it up yet).
Result<std::optional<Json>> stored_keys(const Environment& env, const E2eeAccount& account) {
  TOVALNEX_TRY(auto answer, post_keys_request(env, account, "get"));
  const auto keys = answer.find("keys");
  if (keys == answer.end() || keys->is_null()) return std::optional<Json>();
  // The later comparisons read keys["key_id"] from a const object, where nlohmann's operator[]
  // requires the key to exist. This check is what gives them that.
  if (!keys->is_object() || !keys->contains("key_id") || !(*keys)["key_id"].is_string())
    return make_error(kBadKeysOnServer);
  return std::optional<Json>(*keys);
}

Result<std::string> text_of(const Json& keys, const char* field) {
  const auto found = keys.find(field);
  if (found == keys.end() || !found->is_string()) return make_error(kBadKeysOnServer);
  return found->get<std::string>();
}

// The data key unwrapped by the passphrase, checked against the key id the server names.
Result<std::string> unwrap_by_passphrase(const Json& keys, const std::string& passphrase) {
  const auto kdf = keys.find("kdf");
  if (kdf == keys.end()) return make_error(kBadKeysOnServer);
  TOVALNEX_TRY(const auto params, crypto::KdfParams::from_json(*kdf));
  TOVALNEX_TRY(const auto wrapping, crypto::derive_passphrase_key(passphrase, params));
  TOVALNEX_TRY(const auto wrapped, text_of(keys, "passphrase_wrapped"));
  auto data_key = crypto::unwrap_data_key(wrapped, wrapping, "passphrase");
  // A failed unwrap is reported as a wrong passphrase. A key that unwraps but has another id means
  // that the server's fields do not belong together, hence the different error below.
  if (!data_key) return make_error(crypto::kWrongPassphrase);
  if (crypto::key_id(*data_key) != keys["key_id"]) return make_error(kBadKeysOnServer);
  return *data_key;
}

// The text is parsed before anything is unwrapped, so a mistyped recovery key gets a message about
// its form, and a well-formed one that does not fit gets kWrongRecoveryKey.
Result<std::string> unwrap_by_recovery(const Json& keys, const std::string& text) {
  const auto recovery = crypto::parse_recovery_key(text);
  if (!recovery) return make_error(kBadRecoveryForm);
  TOVALNEX_TRY(const auto wrapped, text_of(keys, "recovery_wrapped"));
  auto data_key = crypto::unwrap_data_key(wrapped, crypto::recovery_wrapping_key(*recovery), "recovery");
  if (!data_key) return make_error(crypto::kWrongRecoveryKey);
  if (crypto::key_id(*data_key) != keys["key_id"]) return make_error(kBadKeysOnServer);
  return *data_key;
}

// Fills in the passphrase's part of `keys` and leaves the other fields alone. Setup starts from an
// empty object and adds the recovery wrapping itself; change_passphrase passes the server's
// current keys, so "recovery_wrapped" survives and the old recovery key still works. The KDF
// parameters are fresh each time and travel with the wrapping, because unwrap_by_passphrase needs
// the same ones to derive the key again.
Result<Json> passphrase_material(const std::string& data_key, const std::string& passphrase, Json keys) {
  const crypto::KdfParams params = crypto::fresh_kdf_params();
  TOVALNEX_TRY(const auto wrapping, crypto::derive_passphrase_key(passphrase, params));
  keys["key_id"] = crypto::key_id(data_key);
  keys["kdf"] = params.to_json();
  keys["passphrase_wrapped"] = crypto::wrap_data_key(data_key, wrapping, "passphrase");
  return keys;
}

// Every visible note gets a new updated_at, and the record of what the server holds goes: the
// next sync sends them all, sealed, each a later version than the plain copy the server keeps.
Status reseal_every_note(const Environment& env) {
  Status done = Status::success();
  const bool ran = run_in_store(env, [&] {
    NotesAccess access(env);
    auto set = access.resident().current(env);
    if (!set.ok()) {
      done = make_error(set.error());
      return;
    }
    // One stamp for the whole pass, so all the notes it touches get the same updated_at.
    const std::string now = now_timestamp();
    bool any = false;
    for (StoredNote& stored : (*set)->notes()) {
      if (stored.note.is_deleted) continue;
      stored.note.updated_at = now;
      NoteSet::changed(stored);
      any = true;
    }
    if (any) done = access.resident().save();
    auto dir = resolve_app_data_dir(env);
    if (dir.ok()) forget_sync_record(sync_record_path(*dir, read_active_user(*dir)));
  });
  // Both are needed: `done` starts as success, so it says nothing when run_in_store answers false.
  if (!ran || !done.ok()) return make_error(kNotesUnsaved);
  return Status::success();
}

// Answers "off" when the server has no keys, "on" when the key held here has the id the server
// names, and "locked" otherwise. A held key with another id thus counts as locked, not as an
// error. Seeing keys on the server also marks the account on this machine.
CommandResult status(CallContext& call) {
  TOVALNEX_TRY(const auto account, current_e2ee_account(call.env));
  TOVALNEX_TRY(const auto keys, stored_keys(call.env, account));
  if (!keys) return CommandResult::json(Json("off"));
  (void)mark_account_encrypted(call.env, account);
  const auto held = held_data_key(call.env, account);
  return CommandResult::json(Json(held && crypto::key_id(*held) == (*keys)["key_id"] ? "on" : "locked"));
}

// The order matters: the keys are made in memory, the server accepts them, and only then does this
// machine hold the key, mark the account and restamp the notes. If the request fails, nothing has
// changed here.
CommandResult setup(CallContext& call) {
  TOVALNEX_TRY(const auto passphrase, passphrase_arg(call, "passphrase"));
  TOVALNEX_TRY(const auto account, current_e2ee_account(call.env));
  TOVALNEX_TRY(const auto existing, stored_keys(call.env, account));
  // Going on would put a new data key in place of the one that existing sealed notes were made
  // with.
  if (existing) return CommandResult::error(kAlreadyOn);

  const std::string data_key = crypto::fresh_data_key();
  const crypto::RecoveryKey recovery = crypto::fresh_recovery_key();
  TOVALNEX_TRY(Json keys, passphrase_material(data_key, passphrase, Json::object()));
  // The same data key as in the passphrase's wrapping, so either secret alone opens it. The label
  // "recovery" must match the one in unwrap_by_recovery.
  keys["recovery_wrapped"] = crypto::wrap_data_key(data_key, crypto::recovery_wrapping_key(recovery), "recovery");
  Json body = Json::object();
  body["keys"] = keys;
  TOVALNEX_TRY(auto stored, post_keys_request(call.env, account, "put", std::move(body)));
  (void)stored;
  // From here the account is encrypted on the server: the key must be held, whatever else fails.
  hold_data_key(call.env, account, data_key);
  (void)set_compaction_pending(call.env, account, true);
  if (Status resealed = reseal_every_note(call.env); !resealed.ok()) return CommandResult::error(resealed.error());
  // The answer is the only place the recovery key appears: the server was sent the data key
  // wrapped under it, not the recovery key itself.
  return CommandResult::json(Json(crypto::format_recovery_key(recovery)));
}

CommandResult unlock(CallContext& call) {
  TOVALNEX_TRY(const auto passphrase, call.args.optional_text("passphrase"));
  TOVALNEX_TRY(const auto recovery, call.args.optional_text("recoveryKey"));
  // Equal means both were given or neither was.
  if (passphrase.has_value() == recovery.has_value()) return CommandResult::error(kNeedOneSecret);
  TOVALNEX_TRY(const auto account, current_e2ee_account(call.env));
  TOVALNEX_TRY(const auto keys, stored_keys(call.env, account));
  if (!keys) return CommandResult::error(kNotOn);
  TOVALNEX_TRY(const auto data_key,
               passphrase ? unwrap_by_passphrase(*keys, *passphrase) : unwrap_by_recovery(*keys, *recovery));
  // The result is not checked: a key kept in memory only still counts as unlocked.
  hold_data_key(call.env, account, data_key);
  (void)mark_account_encrypted(call.env, account);
  return CommandResult::json(Json("on"));
}

// The old passphrase must unwrap the key fetched from the server, even when this machine already
// holds the data key, so being unlocked is not enough to set a new one.
CommandResult change_passphrase(CallContext& call) {
  TOVALNEX_TRY(const auto old_passphrase, call.args.text("oldPassphrase"));
  TOVALNEX_TRY(const auto new_passphrase, passphrase_arg(call, "newPassphrase"));
  TOVALNEX_TRY(const auto account, current_e2ee_account(call.env));
  TOVALNEX_TRY(const auto keys, stored_keys(call.env, account));
  if (!keys) return CommandResult::error(kNotOn);
  TOVALNEX_TRY(const auto data_key, unwrap_by_passphrase(*keys, old_passphrase));
  // Only the passphrase's wrapping changes: the data key, and so every sealed note, stays.
  Json body = Json::object();
  // The whole key set is sent back, with the fields this command does not touch copied from what
  // the server returned.
  TOVALNEX_TRY(body["keys"], passphrase_material(data_key, new_passphrase, *keys));
  TOVALNEX_TRY(auto stored, post_keys_request(call.env, account, "put", std::move(body)));
  (void)stored;
  hold_data_key(call.env, account, data_key);
  return CommandResult::json(Json("on"));
}

}  // namespace

void register_e2ee_commands(CommandTable& table) {
  // Status and unlock send the server nothing but "get" requests, so giving them up on closing
  // leaves its keys as they were.
  table.add("e2ee_status", Runs::worker, status, OnClose::abandon);
  table.add("e2ee_unlock", Runs::worker, unlock, OnClose::abandon);
  // Closing waits for these: once the server holds the new keys, the data key must be kept here.
  table.add("e2ee_setup", Runs::worker, setup);
  table.add("e2ee_change_passphrase", Runs::worker, change_passphrase);
  // "system" when this machine's credential store keeps the unlocked key, "session" when it lasts
  // until the app closes.
  table.add("e2ee_key_storage", Runs::worker, [](CallContext& call) -> CommandResult {
    // Tells whether a credential store is present, without reading or writing an entry.
    return CommandResult::json(Json(call.env.secrets ? "system" : "session"));
  });
}

}  // namespace tovalnex
