#include "core/commands/sync/sync_commands.hpp"

#include <chrono>

#include "core/bridge/command_table.hpp"
#include "core/commands/net/cloud_api.hpp"
#include "core/commands/net/cloud_server.hpp"
#include "core/commands/store/merge.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/note_list.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/store/revision_keeper.hpp"
#include "core/commands/store/stamp.hpp"
#include "core/commands/sync/e2ee_account.hpp"
#include "core/commands/sync/pulled_note.hpp"
#include "core/commands/sync/sealed_images.hpp"
#include "core/commands/sync/sealed_notes.hpp"
#include "core/commands/sync/sync_record.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNotesEndpoint = "v1/notes";
constexpr const char* kStoreClosed = "Ứng dụng đang đóng: không đồng bộ nữa";
constexpr const char* kUserChanged = "Người dùng đã đổi trong lúc đồng bộ: lần đồng bộ này bị bỏ qua";

std::string cloud_now() {
  return format_cloud_datetime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// The sync message around its list of entries: {action, local_notes, last_sync_at, product_code,
// session_token}.
std::string message_around(const std::string& entries, std::string_view last_sync_at,
                           const std::optional<std::string>& token) {
  std::string body = "{\"action\":\"sync\",\"local_notes\":";
  body.append(entries);
  body.append(",\"last_sync_at\":");
  append_json_string(body, last_sync_at);
  body.append(",\"product_code\":");
  append_json_string(body, kProductCode);
  if (token) {
    body.append(",\"session_token\":");
    append_json_string(body, *token);
  }
  body.push_back('}');
  return body;
}

// End-to-end encryption of the account synced with: off (nothing known of it on this machine), or
// on with the data key held. An encrypted account whose key is not held syncs nothing.
struct Sealing {
  std::optional<E2eeAccount> account;
  std::optional<std::string> data_key;
};

Result<Sealing> sealing_of(const Environment& env) {
  Sealing sealing;
  auto account = current_e2ee_account(env);
  if (!account.ok()) return sealing;
  if (account_marked_encrypted(env, *account)) {
    sealing.data_key = held_data_key(env, *account);
    if (!sealing.data_key) return make_error(e2ee_texts::kLocked);
  }
  sealing.account = std::move(*account);
  return sealing;
}

// The message's entries: the notes as they are, or sealed. One reading of the clock for both: a
// note without a readable stamp travels with `now`, and its envelope must be bound to that same
// second (sealing 10,000 notes can cross into the next one).
void append_entries(std::string& entries, const std::vector<NoteRef>& notes, const Sealing& sealing) {
  const std::string now = cloud_now();
  if (!sealing.data_key) return append_local_note_entries(entries, notes, now);
  const std::vector<Note> sealed = sealed_copies(notes, *sealing.data_key, now);
  std::vector<NoteRef> refs;
  refs.reserve(sealed.size());
  for (const Note& note : sealed) refs.push_back(ref_of(note));
  append_local_note_entries(entries, refs, now);
}

// The message alone, every visible note in it; the page merges what comes back.
CommandResult post_sync_message(CallContext& call) {
  TOVALNEX_TRY(auto last_sync_at, call.args.text("lastSyncAt"));
  TOVALNEX_TRY(const Sealing sealing, sealing_of(call.env));
  std::string entries;
  Status read = Status::success();
  const bool ran = run_in_store(call.env, [&] {
    NotesAccess access(call.env);
    auto set = access.resident().current(call.env);
    if (!set.ok()) {
      read = make_error(set.error());
      return;
    }
    append_entries(entries, (*set)->refs(), sealing);
  });
  if (!ran) return CommandResult::error(kStoreClosed);
  if (!read.ok()) return CommandResult::error(read.error());
  const auto token = call.env.session_token ? call.env.session_token() : std::nullopt;
  TOVALNEX_TRY(auto reply, post_text_to_cloud(cloud_api_base(call.env), kNotesEndpoint,
                                              message_around(entries, last_sync_at, token),
                                              {call.env.connect_timeout, call.env.stall_timeout}));
  return CommandResult::json(reply);
}

// What one run sent: the record it started from and the version of every note in the message.
struct Outgoing {
  fs::path notes_path;
  fs::path record_path;
  std::optional<SyncRecord> record;
  bool partial = false;
  std::vector<std::pair<std::string, std::string>> sent;
  std::string entries;
};

// Called on the store's thread. To a server that takes partial messages, with a record of what it
// holds, only the notes whose version differs from the record's travel; otherwise all of them.
Status write_message(const Environment& env, const std::string& server, const Sealing& sealing, Outgoing& out) {
  NotesAccess access(env);
  TOVALNEX_TRY(NoteSet * set, access.resident().current(env));
  TOVALNEX_TRY(const fs::path dir, resolve_app_data_dir(env));
  TOVALNEX_TRY(out.notes_path, resolve_notes_file(env));
  out.record_path = sync_record_path(dir, read_active_user(dir));
  out.record = read_sync_record(out.record_path);
  out.partial = out.record && out.record->partial && out.record->server == server;
  std::vector<NoteRef> changed;
  for (const StoredNote& stored : set->notes()) {
    const Note& note = stored.note;
    if (note.is_deleted) continue;
    if (out.partial) {
      const auto known = out.record->versions.find(note.id);
      if (known != out.record->versions.end() && known->second == note.updated_at) continue;
    }
    changed.push_back(ref_of(note));
    out.sent.emplace_back(note.id, note.updated_at);
  }
  append_entries(out.entries, changed, sealing);
  return Status::success();
}

// Called on the store's thread: merges the pulled notes, writes the notes file when anything
// changed, keeps the record of what the server now holds, and answers what changed.
CommandResult merge_pulled(const Environment& env, Outgoing& out, const std::string& server, bool server_partial,
                           const std::vector<Note>& pulled, std::size_t unreadable, std::size_t images_missing,
                           bool cloud_first, std::string_view server_time, bool more) {
  // Another user signed in while the message travelled: what came back is not theirs.
  TOVALNEX_TRY(const fs::path notes_path, resolve_notes_file(env));
  if (notes_path != out.notes_path) return CommandResult::error(kUserChanged);
  NotesAccess access(env);
  TOVALNEX_TRY(NoteSet * set, access.resident().current(env));
  RevisionKeeper keeper(access.resident().history(), env.device_name);
  TOVALNEX_TRY(const std::vector<std::size_t> changed, merge_into(*set, pulled, cloud_first, keeper.before_merge()));
  if (!changed.empty()) {
    Status saved = access.resident().save();
    if (!saved.ok()) {
      forget_sync_record(out.record_path);
      return CommandResult::error(saved.error());
    }
  }

  const std::size_t sent = out.sent.size();
  SyncRecord record = out.partial ? std::move(*out.record) : SyncRecord{};
  record.server = server;
  record.partial = server_partial;
  for (auto& [id, version] : out.sent) record.versions.insert_or_assign(std::move(id), std::move(version));
  for (const std::size_t i : changed) {
    const Note& note = set->notes()[i].note;
    record.versions.insert_or_assign(note.id, note.updated_at);
  }
  // Without a record the next run sends everything, which is always right.
  if (!write_sync_record(out.record_path, record).ok()) forget_sync_record(out.record_path);

  std::string answer = "{\"success\":true,\"server_time\":";
  append_json_string(answer, server_time);
  answer.append(",\"merged\":" + std::to_string(pulled.size()));
  answer.append(",\"sent\":" + std::to_string(sent));
  // Pulled notes that did not open (sealed notes changed on the server, or sealed while this
  // machine has no key): kept aside, counted for the page's message.
  answer.append(",\"unreadable\":" + std::to_string(unreadable));
  // Sealed images of pulled notes that could not be fetched or opened: the notes are merged
  // without them.
  answer.append(",\"images_missing\":" + std::to_string(images_missing));
  answer.append(out.partial ? ",\"partial\":true" : ",\"partial\":false");
  // The server brought a page of what changed: the page runs again from the new mark for the rest.
  answer.append(more ? ",\"more\":true" : ",\"more\":false");
  std::string removed;
  answer.append(",\"changed\":[");
  bool first = true;
  for (const std::size_t i : changed) {
    StoredNote& stored = set->notes()[i];
    if (stored.note.is_deleted) {
      if (!removed.empty()) removed.push_back(',');
      append_json_string(removed, stored.note.id);
      continue;
    }
    if (!first) answer.push_back(',');
    first = false;
    append_summary(answer, stored);
  }
  answer.append("],\"removed\":[" + removed + "]}");
  return CommandResult::raw_json(std::move(answer));
}

std::vector<Note> notes_of_answer(const Json& answer) {
  std::vector<Note> notes;
  const auto pulled = answer.find("pulled");
  if (pulled == answer.end() || !pulled->is_array()) return notes;
  const std::string now = now_timestamp();
  notes.reserve(pulled->size());
  for (const Json& entry : *pulled)
    if (auto note = note_from_pulled(entry, now)) notes.push_back(std::move(*note));
  return notes;
}

// One whole run: the message from the notes the core holds, the post, the conversion and merge of
// what the server sends back. The pulled notes never travel to the page; the answer says what
// changed: {success, server_time, merged, sent, partial, more, changed (summaries), removed (ids)}. A
// server that did not succeed is answered as it answered ({success: false, message}).
CommandResult sync_notes(CallContext& call) {
  TOVALNEX_TRY(auto last_sync_at, call.args.text("lastSyncAt"));
  TOVALNEX_TRY(auto cloud_first, call.args.optional_flag("cloudFirst"));
  const std::string server = cloud_api_base(call.env);
  TOVALNEX_TRY(const Sealing sealing, sealing_of(call.env));
  Outgoing out;
  Status written = Status::success();
  if (!run_in_store(call.env, [&] { written = write_message(call.env, server, sealing, out); }))
    return CommandResult::error(kStoreClosed);
  if (!written.ok()) return CommandResult::error(written.error());

  const auto token = call.env.session_token ? call.env.session_token() : std::nullopt;
  auto reply = post_text_to_cloud(server, kNotesEndpoint, message_around(out.entries, last_sync_at, token),
                                  {call.env.connect_timeout, call.env.stall_timeout});
  const bool succeeded = reply.ok() && reply->is_object() && reply->value("success", Json()) == Json(true);
  if (!succeeded) {
    // What the server holds is no longer known for sure: the next run sends everything.
    run_in_store(call.env, [&] { forget_sync_record(out.record_path); });
    // The server says the account is encrypted: the next run pauses rather than send plain notes.
    if (!reply.ok() && reply.error() == e2ee_texts::kServerTakesOnlySealed && sealing.account)
      (void)mark_account_encrypted(call.env, *sealing.account);
    if (!reply.ok()) return CommandResult::error(reply.error());
    return CommandResult::json(*reply);
  }

  const Json& answer = *reply;
  std::vector<Note> pulled = notes_of_answer(answer);
  const std::size_t unreadable = open_pulled(pulled, sealing.data_key, now_timestamp());
  // Off the store's thread: the images of an encrypted account are fetched and opened into the
  // images folder before the merge, so that the notes show them from there.
  const std::size_t images_missing = sealing.data_key ? fetch_pulled_images(call.env, pulled, *sealing.data_key) : 0;
  // Sealed notes arrived while this machine thought the account plain: another device turned
  // encryption on. The next run waits for the key.
  if (unreadable > 0 && !sealing.data_key && sealing.account) (void)mark_account_encrypted(call.env, *sealing.account);
  const auto time = answer.find("server_time");
  std::string server_time = time != answer.end() && time->is_string() && !time->get_ref<const std::string&>().empty()
                                ? time->get<std::string>()
                                : cloud_now();
  // Sealed notes that this machine has no key for yet: the mark stays where it was, so that the
  // first run after unlocking pulls them again.
  if (unreadable > 0 && !sealing.data_key) server_time = last_sync_at;
  const bool server_partial = answer.value("partial", Json()) == Json(true);
  // A mark held back (sealed notes without their key) would only bring the same page again.
  const bool more = answer.value("more", Json()) == Json(true) && server_time != last_sync_at;
  CommandResult result = CommandResult::error(kStoreClosed);
  run_in_store(call.env, [&] {
    result = merge_pulled(call.env, out, server, server_partial, pulled, unreadable, images_missing,
                          cloud_first.value_or(true), server_time, more);
  });
  // Every note has now gone up sealed (encryption was turned on here, which sends them all):
  // the server may drop the pages that held the plain copies. Tried again after the next run
  // when it fails.
  if (result.ok() && sealing.data_key && !out.partial && compaction_pending(call.env, *sealing.account) &&
      post_keys_request(call.env, *sealing.account, "compact").ok()) {
    (void)set_compaction_pending(call.env, *sealing.account, false);
  }
  return result;
}

}  // namespace

void register_sync_commands(CommandTable& table) {
  table.add("post_sync_message", Runs::worker, post_sync_message, OnClose::abandon);
  table.add("sync_notes", Runs::worker, sync_notes, OnClose::abandon);
}

}  // namespace tovalnex
