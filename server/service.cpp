#include "server/service.hpp"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/durable_file.hpp"
#include "server/images.hpp"
#include "server/plain_text.hpp"
#include "server/secrets.hpp"
#include "server/timestamps.hpp"

namespace tovalnex::server {
namespace {

// Log lines for sent notes that lost to the server's copy, per request; the rest are counted.
constexpr std::size_t kMaxLossLines = 20;

Reply internal_error(const std::string& detail) {
  // The detail (a database error) goes to the log only; it may quote data of the request.
  std::fprintf(stderr, "error: %s\n", detail.c_str());
  return failure_reply(500, texts::kServerError);
}

Reply refusal(BodyError error) { return failure_reply(error.status, std::move(error.message)); }

// The prefix of the note envelope an encrypted account's devices send as a note's content.
constexpr std::string_view kEnvelopePrefix = "tvx-e2ee:";
// A keys request is a few hundred bytes; nothing larger is parsed into a tree.
constexpr std::size_t kMaxKeysBody = std::size_t{64} * 1024;
// Ten minutes between compactions: the device that asked asks again at a later sync.
constexpr Seconds kCompactionInterval = 600;
constexpr std::size_t kMaxKeyMaterial = std::size_t{8} * 1024;

// A sent note of an encrypted account: a tombstone, or words the server cannot read.
bool sealed_or_deleted(const StoredNote& note) {
  if (note.is_deleted) return true;
  return note.title.empty() && note.content.starts_with(kEnvelopePrefix) && !note.image_url;
}

void blank(StoredNote& note) {
  note.title.clear();
  note.content.clear();
  note.image_url.reset();
}

bool is_hex_id(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 16) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The key derivation's parameters, which every device needs to open the data key with the
// passphrase: {alg, passes, memory, salt}, the algorithm and salt named, the costs whole numbers.
bool valid_kdf(const Json& kdf) {
  if (!kdf.is_object()) return false;
  const auto named = [&kdf](const char* field) {
    const auto found = kdf.find(field);
    return found != kdf.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
  };
  const auto count = [&kdf](const char* field) {
    const auto found = kdf.find(field);
    return found != kdf.end() && (found->is_number_unsigned() || (found->is_number_integer() && *found >= 0));
  };
  return named("alg") && named("salt") && count("passes") && count("memory");
}

// The key material's shape: {key_id, kdf, passphrase_wrapped, recovery_wrapped}. What is inside
// is the devices' business; the server checks only that it is what they will need again.
bool valid_key_material(const Json& keys) {
  if (!keys.is_object() || keys.size() != 4) return false;
  const auto kdf = keys.find("kdf");
  const auto by_passphrase = keys.find("passphrase_wrapped");
  const auto by_recovery = keys.find("recovery_wrapped");
  const auto filled = [&keys](const Json::const_iterator& text) {
    return text != keys.end() && text->is_string() && !text->get_ref<const std::string&>().empty();
  };
  return keys.contains("key_id") && is_hex_id(keys["key_id"]) && kdf != keys.end() && valid_kdf(*kdf) &&
         filled(by_passphrase) && filled(by_recovery) && keys.dump().size() <= kMaxKeyMaterial;
}

Json pulled_note(const StoredNote& note) {
  Json out = Json::object();
  out["client_id"] = note.client_id;
  out["title"] = note.title;
  out["content"] = note.content;
  out["note_type"] = note.note_type;
  out["image_url"] = note.image_url ? Json(*note.image_url) : Json(nullptr);
  out["is_deleted"] = note.is_deleted ? 1 : 0;
  out["created_at"] = format_app_time(note.created_at);
  out["updated_at"] = format_app_time(note.updated_at);
  return out;
}

}  // namespace

Reply failure_reply(int status, std::string message) {
  Json body = Json::object();
  body["success"] = false;
  body["message"] = std::move(message);
  return {status, std::move(body)};
}

Service::Service(Store& store, ServiceOptions options) : store_(store), options_(std::move(options)) {
  if (!options_.clock) options_.clock = now_seconds;
}

std::variant<std::int64_t, Reply> Service::authenticate(const Envelope& envelope) {
  if (!envelope.product_code.is_string() || envelope.product_code.text != "TOVALNEX") {
    return failure_reply(400, texts::kBadProduct);
  }
  if (!envelope.session_token.is_string() || envelope.session_token.text.empty()) {
    return failure_reply(401, texts::kBadSession);
  }
  auto user = store_.user_by_token(token_hash(envelope.session_token.text));
  if (!user) return internal_error(user.error());
  if (!*user) return failure_reply(401, texts::kBadSession);
  return **user;
}

std::variant<Service::Request, Reply> Service::open_request(std::string_view text) {
  auto envelope = read_envelope(text);
  if (auto* refused = std::get_if<BodyError>(&envelope)) return refusal(std::move(*refused));
  auto caller = authenticate(std::get<Envelope>(envelope));
  if (auto* refused = std::get_if<Reply>(&caller)) return std::move(*refused);
  return Request{std::move(std::get<Envelope>(envelope)), std::get<std::int64_t>(caller)};
}

Reply Service::notes(std::string_view text) {
  auto request = open_request(text);
  if (auto* refused = std::get_if<Reply>(&request)) return std::move(*refused);
  auto& [envelope, user_id] = std::get<Request>(request);

  if (!envelope.action.is_string()) return failure_reply(400, texts::kUnknownAction);
  if (envelope.action.text == "sync") return sync(user_id, text, envelope.note_count);
  if (envelope.action.text == "delete") return remove(user_id, envelope);
  return failure_reply(400, texts::kUnknownAction);
}

// A sync or delete whose transaction the database lost before its commit (PostgreSQL restarted
// under it) was rolled back there: it fails, and runs once more. A request that succeeded is never
// run again, whatever happened to others meanwhile.
template <class Attempt>
Reply Service::retrying(Attempt attempt) {
  const std::uint64_t lost = store_.lost_transactions();
  Reply reply = attempt();
  if (reply.status >= 500 && store_.lost_transactions() != lost) reply = attempt();
  return reply;
}

Reply Service::sync(std::int64_t user_id, std::string_view text, std::size_t note_count) {
  // Everything is checked before the transaction starts: a bad entry changes nothing.
  auto message = read_sync_message(text, note_count);
  if (auto* refused = std::get_if<BodyError>(&message)) return refusal(std::move(*refused));
  std::vector<StoredNote>& sent = std::get<SyncMessage>(message).notes;
  Seconds since = 0;
  if (const FieldValue& mark = std::get<SyncMessage>(message).last_sync_at; !mark.missing()) {
    if (!mark.is_string()) return failure_reply(400, field_text("last_sync_at", "phải là chuỗi thời gian"));
    auto parsed = parse_time(mark.text);
    if (!parsed) return failure_reply(400, field_text("last_sync_at", kTimeForm));
    since = *parsed;
  }
  return retrying([&] { return sync_transaction(user_id, since, sent); });
}

Reply Service::sync_transaction(std::int64_t user_id, Seconds since, std::vector<StoredNote>& sent) {
  auto begun = store_.begin(user_id);
  if (!begun) return internal_error(begun.error());
  UserTransaction& tx = **begun;
  // The account's rules as they are under the user's lock: a sync that waited for a `keys put` to
  // commit is judged as the encrypted account it now is.
  auto account = tx.keys();
  if (!account) return internal_error(account.error());
  if (account->encrypted) {
    for (StoredNote& note : sent) {
      // 403 with the reason: the app shows a 401 or 403 message as it is.
      if (!sealed_or_deleted(note)) return failure_reply(403, texts::kOnlySealedNotes);
      if (note.is_deleted) blank(note);
    }
  }
  // Never earlier than a change already given out, even if the system clock stepped back.
  const Seconds real = options_.clock();
  const Seconds now = std::max(real, tx.clock());

  std::vector<std::string> sent_ids;
  sent_ids.reserve(sent.size());
  for (const StoredNote& note : sent) sent_ids.push_back(note.client_id);
  auto versions = tx.versions(sent_ids);
  if (!versions) return internal_error(versions.error());
  struct Known {
    Seconds updated_at;
    Seconds created_at;
  };
  std::unordered_map<std::string, Known> server;
  server.reserve(versions->size());
  for (auto& version : *versions)
    server.emplace(std::move(version.client_id), Known{version.updated_at, version.created_at});

  // What the client holds after this request: the newest version it sent of each note.
  std::unordered_map<std::string, Seconds> held;
  held.reserve(sent.size());
  // Sent notes older than the server's copy: that copy goes back to the sender.
  std::vector<std::string> lost;
  // Written in one go after the loop: a statement per note is a round trip each on PostgreSQL.
  std::vector<StoredNote> to_store;
  for (const StoredNote& note : sent) {
    auto [holding, fresh] = held.try_emplace(note.client_id, note.updated_at);
    if (!fresh) holding->second = std::max(holding->second, note.updated_at);

    auto known = server.find(note.client_id);
    if (known != server.end() && note.updated_at <= known->second.updated_at) {
      if (note.updated_at < known->second.updated_at) lost.push_back(note.client_id);
      continue;
    }
    StoredNote& stored = to_store.emplace_back(note);
    // When the note was made travels with it: the device's own time when it sends one (the
    // earliest, when the server already holds another: one given by a server at a first sync is
    // later than the truth), else the server's clock at its first store.
    const bool sent_created = note.created_at != kCreatedAtNotSent;
    if (known == server.end()) {
      stored.created_at = sent_created ? note.created_at : now;
    } else {
      stored.created_at = sent_created ? std::min(known->second.created_at, note.created_at) : known->second.created_at;
    }
    stored.changed_at = now;
    server.insert_or_assign(note.client_id, Known{stored.updated_at, stored.created_at});
  }
  if (Status stored = tx.put_many(to_store); !stored) return internal_error(stored.error());

  // Inclusive: a change made in the very second of the mark is sent again rather than missed, and
  // the notes the client holds in the same or a newer version are left out.
  // A page at most (options_.pull_limit): the rest comes with the next pull, which the answer's
  // `more` asks for at once.
  auto changed = tx.changed_since(
      since,
      [&held](const std::string& client_id, Seconds updated_at) {
        auto holding = held.find(client_id);
        return holding == held.end() || holding->second < updated_at;
      },
      options_.pull_limit);
  if (!changed) return internal_error(changed.error());
  Json pulled = Json::array();
  std::unordered_set<std::string> answered;
  for (const StoredNote& note : changed->notes) {
    if (!lost.empty()) answered.insert(note.client_id);
    pulled.push_back(pulled_note(note));
  }
  // A sent note that lost (its stamp earlier than the server's copy: a device whose clock stepped
  // back, a copy stamped far ahead) gets the server's copy back whatever the mark; otherwise each
  // end would keep its own version for good. An equal stamp is the same version: nothing to send.
  std::size_t losses = 0;
  for (const std::string& id : lost) {
    if (!answered.insert(id).second) continue;
    auto copy = tx.note(id);
    if (!copy) return internal_error(copy.error());
    // The message may hold a newer copy of the same note that won (or equals the server's).
    if (!*copy || held.at(id) >= (*copy)->updated_at) continue;
    if (++losses <= kMaxLossLines) {
      std::fprintf(stderr, "sync: kept the server's copy of note %s (sent version older)\n", loggable(id).c_str());
    }
    pulled.push_back(pulled_note(**copy));
  }
  if (losses > kMaxLossLines) {
    std::fprintf(stderr, "sync: kept the server's copy of %zu more notes (sent versions older)\n",
                 losses - kMaxLossLines);
  }

  // The mark answered: one second past the changes this request stored, so that the sender's next
  // pull (inclusive, from this mark) does not bring its own notes back to it. It becomes the user's
  // clock, so every later change of this user, from any device, is stamped at or after it and is
  // still pulled from it. A request that stored nothing answers `now` and moves no clock. The mark
  // runs at most a second ahead of the real time: storing syncs in one second would otherwise push
  // it a second further each (300 quick syncs, 300 s), and every device's marks with it; a sender
  // of two such syncs gets its own notes back once instead.
  const Seconds mark = to_store.empty() ? now : std::max(now, std::min({now + 1, real + 1, kLatestTime}));
  if (Status committed = tx.commit(mark); !committed) return internal_error(committed.error());
  Json answer = Json::object();
  answer["success"] = true;
  answer["message"] = texts::kSynced;
  answer["pulled"] = std::move(pulled);
  // A pull cut short answers the second after the last one it brought whole (earlier than `now`:
  // a page never ends in the second of the user's clock), from which the next pull goes on.
  answer["server_time"] = format_client_time(changed->through ? *changed->through + 1 : mark);
  if (changed->through) answer["more"] = true;
  // Every note is weighed on its own and nothing is removed for being left out, so a client may
  // send only the notes it changed since its mark.
  answer["partial"] = true;
  return {200, std::move(answer)};
}

Reply Service::remove(std::int64_t user_id, const Envelope& envelope) {
  const FieldValue& id = envelope.client_id;
  if (!id.is_string() || id.text.empty() || id.text.size() > kMaxClientIdBytes ||
      id.text.find('\0') != std::string::npos) {
    return failure_reply(400, field_text("clientId", "không hợp lệ"));
  }
  return retrying([&] { return remove_transaction(user_id, id.text); });
}

Reply Service::remove_transaction(std::int64_t user_id, const std::string& client_id) {
  auto begun = store_.begin(user_id);
  if (!begun) return internal_error(begun.error());
  UserTransaction& tx = **begun;
  const Seconds now = std::max(options_.clock(), tx.clock());
  auto existing = tx.note(client_id);
  if (!existing) return internal_error(existing.error());
  auto account = tx.keys();
  if (!account) return internal_error(account.error());

  if (!*existing || !(*existing)->is_deleted) {
    StoredNote tombstone;
    if (*existing) {
      tombstone = **existing;
      // The deletion must outweigh the version it deletes, even one stamped in this same second
      // (or ahead of the server's clock): a client holding that version would otherwise keep it.
      // It is stamped a second past that version, not with the server's clock: a server running
      // ahead would make every later edit of the note, from devices whose clocks are right, lose
      // to the tombstone. Only a version stamped at the very end of the range cannot be outweighed.
      tombstone.updated_at = std::min(tombstone.updated_at + 1, kLatestTime);
    } else {
      // Unknown here (never synced, or the sync is still on its way): the tombstone outweighs any
      // older copy that arrives later.
      tombstone.client_id = client_id;
      tombstone.note_type = "text";
      tombstone.created_at = now;
      tombstone.updated_at = now;
    }
    tombstone.is_deleted = true;
    tombstone.changed_at = now;
    // An encrypted account's tombstone keeps no envelope: the words of a deleted note stay nowhere.
    if (account->encrypted) blank(tombstone);
    if (Status stored = tx.put(tombstone); !stored) return internal_error(stored.error());
  }
  if (Status committed = tx.commit(now); !committed) return internal_error(committed.error());
  Json answer = Json::object();
  answer["success"] = true;
  answer["message"] = texts::kDeleted;
  return {200, std::move(answer)};
}

Reply Service::upload(std::string_view text, const std::string& public_base) {
  auto request = open_request(text);
  if (auto* refused = std::get_if<Reply>(&request)) return std::move(*refused);
  const std::int64_t user_id = std::get<Request>(request).user_id;
  auto message = read_upload_message(text);
  if (auto* refused = std::get_if<BodyError>(&message)) return refusal(std::move(*refused));
  const UploadMessage& fields = std::get<UploadMessage>(message);

  if (!fields.filename.missing() && !fields.filename.is_string()) {
    return failure_reply(400, field_text("filename", "phải là chuỗi"));
  }
  if (!fields.image_base64.is_string()) return failure_reply(400, field_text("image_base64", "phải là chuỗi"));
  const std::string& payload = fields.image_base64.text;
  const std::string too_large = std::string(texts::kImageTooLarge) + " (tối đa " +
                                std::to_string(options_.max_image_bytes / (std::size_t{1024} * 1024)) + " MB)";
  // Refused before decoding when even the base64 text is too long for an image within the limit.
  if (base64_payload(payload).size() / 4 * 3 > options_.max_image_bytes + std::size_t{3} * 1024) {
    return failure_reply(413, too_large);
  }
  auto bytes = decode_image_base64(payload);
  if (!bytes) return failure_reply(400, texts::kBadBase64);
  if (bytes->size() > options_.max_image_bytes) return failure_reply(413, too_large);
  // An encrypted account uploads only sealed bytes, told by the scheme's marker (they begin like
  // no image); any other account only images. Which one the account is, is read under the user's
  // lock when the image is recorded.
  const bool sealed = is_sealed_image(*bytes);
  const std::optional<ImageKind> kind = sealed ? std::optional<ImageKind>(kSealedImage) : sniff_image(*bytes);
  if (!kind) {
    // Refused either way; the account only picks the reason given.
    auto account = store_.account(user_id);
    if (!account) return internal_error(account.error());
    return failure_reply(415, account->encrypted ? texts::kOnlySealedImages : texts::kNotImage);
  }

  // 128 random bits: the address is the only key to the image (an <img> cannot send a token).
  auto random = random_hex(16);
  if (!random) return internal_error(random.error());
  std::string name = *random + "." + kind->extension;
  std::error_code ignored;
  if (!options_.images_in_database) {
    std::filesystem::create_directories(options_.files_dir, ignored);
    if (Status written = create_new_file(options_.files_dir / name, *bytes); !written) {
      return internal_error("writing an image: " + written.error());
    }
  }
  std::optional<std::string_view> kept;
  if (options_.images_in_database) kept = *bytes;
  Reply recorded = retrying([&] {
    return record_image(user_id, sealed, name, kind->media_type, static_cast<std::int64_t>(bytes->size()), kept);
  });
  if (recorded.status != 200) {
    if (!options_.images_in_database) std::filesystem::remove(options_.files_dir / name, ignored);
    return recorded;
  }
  Json answer = Json::object();
  answer["success"] = true;
  answer["message"] = texts::kUploaded;
  answer["url"] = public_base + "/api/v1/files/" + name;
  return {200, std::move(answer)};
}

// 200 with no body once the image is recorded; otherwise the refusal.
Reply Service::record_image(std::int64_t user_id, bool sealed, const std::string& name, const std::string& media_type,
                            std::int64_t size, std::optional<std::string_view> bytes) {
  auto begun = store_.begin(user_id);
  if (!begun) return internal_error(begun.error());
  UserTransaction& tx = **begun;
  auto account = tx.keys();
  if (!account) return internal_error(account.error());
  if (account->encrypted && !sealed) return failure_reply(415, texts::kOnlySealedImages);
  if (!account->encrypted && sealed) return failure_reply(415, texts::kNotImage);
  if (Status added = tx.add_image(name, media_type, size, options_.clock(), bytes); !added) {
    return internal_error(added.error());
  }
  // An image changes no note: the user's clock stays where it was.
  if (Status committed = tx.commit(tx.clock()); !committed) return internal_error(committed.error());
  return {200, Json::object()};
}

Reply Service::keys(std::string_view text) {
  if (text.size() > kMaxKeysBody) return failure_reply(413, texts::kTooLarge);
  auto request = open_request(text);
  if (auto* refused = std::get_if<Reply>(&request)) return std::move(*refused);
  const Envelope& envelope = std::get<Request>(request).envelope;
  const std::int64_t user_id = std::get<Request>(request).user_id;
  if (!envelope.action.is_string()) return failure_reply(400, texts::kUnknownAction);
  const std::string& action = envelope.action.text;

  if (action == "get") {
    auto account = store_.account(user_id);
    if (!account) return internal_error(account.error());
    Json answer = Json::object();
    answer["success"] = true;
    answer["message"] = "";
    answer["encrypted"] = account->encrypted;
    answer["keys"] = nullptr;
    if (account->key_material) answer["keys"] = Json::parse(*account->key_material, nullptr, false);
    return {200, std::move(answer)};
  }
  if (action == "put") {
    // The envelope reader has already refused a body nested too deeply.
    const Json body = Json::parse(text, nullptr, false);
    const auto keys = body.find("keys");
    if (keys == body.end() || !valid_key_material(*keys)) {
      return failure_reply(400, field_text("keys", "phải là {key_id, kdf, passphrase_wrapped, recovery_wrapped}"));
    }
    return retrying([&] { return put_keys(user_id, *keys); });
  }
  if (action == "compact") {
    auto account = store_.account(user_id);
    if (!account) return internal_error(account.error());
    if (!account->encrypted) return failure_reply(400, texts::kNotEncrypted);
    return compact();
  }
  return failure_reply(400, texts::kUnknownAction);
}

Reply Service::compact() {
  const std::scoped_lock held(compaction_mutex_);
  const Seconds now = options_.clock();
  if (last_compaction_ && now - *last_compaction_ < kCompactionInterval) {
    return failure_reply(429, texts::kCompactedRecently);
  }
  if (Status compacted = store_.compact(); !compacted) return internal_error(compacted.error());
  last_compaction_ = now;
  Json answer = Json::object();
  answer["success"] = true;
  answer["message"] = texts::kCompacted;
  return {200, std::move(answer)};
}

// Stores the account's key material and turns encryption on. A device may re-wrap the account's
// data key (a new passphrase) but never put another in its place: the notes sealed with the one
// the server holds would be lost to every device that takes the new one.
Reply Service::put_keys(std::int64_t user_id, const Json& keys) {
  auto begun = store_.begin(user_id);
  if (!begun) return internal_error(begun.error());
  UserTransaction& tx = **begun;
  auto account = tx.keys();
  if (!account) return internal_error(account.error());
  if (account->key_material) {
    const Json held = Json::parse(*account->key_material, nullptr, false);
    if (!held.is_object() || held.value("key_id", Json()) != keys["key_id"]) {
      return failure_reply(409, texts::kOtherDataKey);
    }
  }
  if (Status stored = tx.set_keys(keys.dump()); !stored) return internal_error(stored.error());
  if (Status blanked = tx.blank_tombstones(); !blanked) return internal_error(blanked.error());
  if (Status committed = tx.commit(std::max(options_.clock(), tx.clock())); !committed) {
    return internal_error(committed.error());
  }
  Json answer = Json::object();
  answer["success"] = true;
  answer["message"] = texts::kKeysSaved;
  return {200, std::move(answer)};
}

std::optional<ImageFile> Service::image(std::string_view name) {
  if (!is_image_name(name)) return std::nullopt;
  auto found = store_.image(std::string(name));
  if (!found) {
    std::fprintf(stderr, "error: %s\n", found.error().c_str());
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  if ((*found)->bytes) return ImageFile{{}, std::move((*found)->media_type), std::move((*found)->bytes)};
  // Kept as a file (also by a server that kept images in files before).
  if (options_.files_dir.empty()) return std::nullopt;
  return ImageFile{options_.files_dir / std::string(name), (*found)->media_type, std::nullopt};
}

}  // namespace tovalnex::server
