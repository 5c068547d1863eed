#include "server/service.hpp"

#include <cstdio>
#include <unordered_map>
#include <utility>

#include "core/base/durable_file.hpp"
#include "server/images.hpp"
#include "server/secrets.hpp"
#include "server/timestamps.hpp"

namespace tovalnex::server {
namespace {

constexpr std::size_t kMaxClientIdBytes = 256;

// A request whose content is wrong: 400 and the text saying which field.
struct BadField {
  std::string message;
};

Reply internal_error(const std::string& detail) {
  // The detail (a database error) goes to the log only; it may quote data of the request.
  std::fprintf(stderr, "error: %s\n", detail.c_str());
  return failure_reply(500, texts::kServerError);
}

std::string field_text(const std::string& name, const char* expected) { return "Trường " + name + " " + expected; }

// PostgreSQL text cannot hold U+0000; refused on every backend so that they store the same things.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::variant<std::string, BadField> required_text(const Json& object, const char* key, bool allow_missing) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (allow_missing) return std::string();
    return BadField{field_text(key, "bị thiếu")};
  }
  if (!found->is_string()) return BadField{field_text(key, "phải là chuỗi")};
  std::string value = found->get<std::string>();
  if (has_nul(value)) return BadField{field_text(key, "chứa ký tự không hợp lệ")};
  return value;
}

struct Incoming {
  StoredNote note;
};

std::variant<Incoming, BadField> read_local_note(const Json& entry) {
  if (!entry.is_object()) return BadField{field_text("local_notes", "phải là mảng các đối tượng")};
  Incoming in;
  StoredNote& note = in.note;
  auto take = [&](const char* key, std::string& out, bool allow_missing) -> std::optional<BadField> {
    auto value = required_text(entry, key, allow_missing);
    if (auto* bad = std::get_if<BadField>(&value)) return *bad;
    out = std::move(std::get<std::string>(value));
    return std::nullopt;
  };
  if (auto bad = take("client_id", note.client_id, false)) return *bad;
  if (note.client_id.empty() || note.client_id.size() > kMaxClientIdBytes) {
    return BadField{field_text("client_id", "không hợp lệ")};
  }
  if (auto bad = take("title", note.title, true)) return *bad;
  if (auto bad = take("content", note.content, true)) return *bad;
  if (auto bad = take("note_type", note.note_type, true)) return *bad;
  if (note.note_type.empty()) note.note_type = "text";
  if (auto found = entry.find("image_url"); found != entry.end() && !found->is_null()) {
    if (!found->is_string()) return BadField{field_text("image_url", "phải là chuỗi hoặc null")};
    std::string url = found->get<std::string>();
    if (has_nul(url)) return BadField{field_text("image_url", "chứa ký tự không hợp lệ")};
    if (!url.empty()) note.image_url = std::move(url);
  }
  auto updated = entry.find("updated_at");
  if (updated == entry.end() || !updated->is_string())
    return BadField{field_text("updated_at", "phải là chuỗi thời gian")};
  auto time = parse_time(updated->get_ref<const std::string&>());
  if (!time) return BadField{field_text("updated_at", "không đúng dạng YYYY-MM-DD HH:MM:SS")};
  note.updated_at = *time;
  if (auto deleted = entry.find("is_deleted"); deleted != entry.end() && !deleted->is_null()) {
    if (deleted->is_boolean()) {
      note.is_deleted = deleted->get<bool>();
    } else if (deleted->is_number_integer() || deleted->is_number_unsigned()) {
      auto value = deleted->get<std::int64_t>();
      if (value != 0 && value != 1) return BadField{field_text("is_deleted", "phải là 0 hoặc 1")};
      note.is_deleted = value == 1;
    } else {
      return BadField{field_text("is_deleted", "phải là 0 hoặc 1")};
    }
  }
  return in;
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

std::variant<std::int64_t, Reply> Service::authenticate(const Json& body) {
  auto product = body.find("product_code");
  if (product == body.end() || !product->is_string() || product->get_ref<const std::string&>() != "TOVALNEX") {
    return failure_reply(400, texts::kBadProduct);
  }
  auto token = body.find("session_token");
  if (token == body.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    return failure_reply(401, texts::kBadSession);
  }
  auto user = store_.user_by_token(token_hash(token->get_ref<const std::string&>()));
  if (!user) return internal_error(user.error());
  if (!*user) return failure_reply(401, texts::kBadSession);
  return **user;
}

std::variant<Service::Request, Reply> Service::open_request(std::string_view text) {
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) return failure_reply(400, texts::kNotJson);
  if (!body.is_object()) return failure_reply(400, texts::kNotObject);
  auto caller = authenticate(body);
  if (auto* refused = std::get_if<Reply>(&caller)) return std::move(*refused);
  return Request{std::move(body), std::get<std::int64_t>(caller)};
}

Reply Service::notes(std::string_view text) {
  auto request = open_request(text);
  if (auto* refused = std::get_if<Reply>(&request)) return std::move(*refused);
  auto& [body, user_id] = std::get<Request>(request);

  auto action = body.find("action");
  if (action == body.end() || !action->is_string()) return failure_reply(400, texts::kUnknownAction);
  if (*action == "sync") return sync(user_id, body);
  if (*action == "delete") return remove(user_id, body);
  return failure_reply(400, texts::kUnknownAction);
}

// A sync or delete whose transaction the database lost before its commit (PostgreSQL restarted
// under it) was rolled back there, so it runs once more.
Reply Service::sync(std::int64_t user_id, const Json& body) {
  return store_.with_retry([&] { return sync_attempt(user_id, body); });
}

Reply Service::remove(std::int64_t user_id, const Json& body) {
  return store_.with_retry([&] { return remove_attempt(user_id, body); });
}

Reply Service::sync_attempt(std::int64_t user_id, const Json& body) {
  // Everything is checked before the transaction starts: a bad entry changes nothing.
  Seconds since = 0;
  if (auto mark = body.find("last_sync_at"); mark != body.end() && !mark->is_null()) {
    if (!mark->is_string()) return failure_reply(400, field_text("last_sync_at", "phải là chuỗi thời gian"));
    auto parsed = parse_time(mark->get_ref<const std::string&>());
    if (!parsed) return failure_reply(400, field_text("last_sync_at", "không đúng dạng YYYY-MM-DD HH:MM:SS"));
    since = *parsed;
  }
  auto list = body.find("local_notes");
  if (list != body.end() && !list->is_null() && !list->is_array()) {
    return failure_reply(400, field_text("local_notes", "phải là một mảng"));
  }
  std::vector<StoredNote> sent;
  if (list != body.end() && list->is_array()) {
    sent.reserve(list->size());
    for (const Json& entry : *list) {
      auto read = read_local_note(entry);
      if (auto* bad = std::get_if<BadField>(&read)) return failure_reply(400, std::move(bad->message));
      sent.push_back(std::move(std::get<Incoming>(read).note));
    }
  }

  auto begun = store_.begin(user_id);
  if (!begun) return internal_error(begun.error());
  UserTransaction& tx = **begun;
  // Never earlier than a change already given out, even if the system clock stepped back.
  const Seconds now = std::max(options_.clock(), tx.clock());

  auto versions = tx.versions();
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
  // Written in one go after the loop: a statement per note is a round trip each on PostgreSQL.
  std::vector<StoredNote> to_store;
  for (StoredNote& note : sent) {
    auto [holding, fresh] = held.try_emplace(note.client_id, note.updated_at);
    if (!fresh) holding->second = std::max(holding->second, note.updated_at);

    auto known = server.find(note.client_id);
    if (known != server.end() && note.updated_at <= known->second.updated_at) continue;
    note.created_at = known != server.end() ? known->second.created_at : now;
    note.changed_at = now;
    to_store.push_back(note);
    server.insert_or_assign(note.client_id, Known{note.updated_at, note.created_at});
  }
  if (Status stored = tx.put_many(to_store); !stored) return internal_error(stored.error());

  // Inclusive: a change made in the very second of the mark is sent again rather than missed, and
  // the notes the client holds in the same or a newer version are left out.
  auto changed = tx.changed_since(since);
  if (!changed) return internal_error(changed.error());
  Json pulled = Json::array();
  for (const StoredNote& note : *changed) {
    auto holding = held.find(note.client_id);
    if (holding != held.end() && holding->second >= note.updated_at) continue;
    pulled.push_back(pulled_note(note));
  }

  if (Status committed = tx.commit(now); !committed) return internal_error(committed.error());
  Json answer = Json::object();
  answer["success"] = true;
  answer["message"] = texts::kSynced;
  answer["pulled"] = std::move(pulled);
  answer["server_time"] = format_client_time(now);
  return {200, std::move(answer)};
}

Reply Service::remove_attempt(std::int64_t user_id, const Json& body) {
  auto id = body.find("clientId");
  if (id == body.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > kMaxClientIdBytes || has_nul(id->get_ref<const std::string&>())) {
    return failure_reply(400, field_text("clientId", "không hợp lệ"));
  }
  const std::string& client_id = id->get_ref<const std::string&>();
  auto begun = store_.begin(user_id);
  if (!begun) return internal_error(begun.error());
  UserTransaction& tx = **begun;
  const Seconds now = std::max(options_.clock(), tx.clock());
  auto existing = tx.note(client_id);
  if (!existing) return internal_error(existing.error());

  if (!*existing || !(*existing)->is_deleted) {
    StoredNote tombstone;
    if (*existing) {
      tombstone = **existing;
      // The deletion must outweigh the version it deletes, even one stamped in this same second
      // (or ahead of the server's clock): a client holding that version would otherwise keep it.
      tombstone.updated_at = std::max(now, tombstone.updated_at + 1);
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
  auto& [body, user_id] = std::get<Request>(request);

  auto filename = body.find("filename");
  if (filename != body.end() && !filename->is_null() && !filename->is_string()) {
    return failure_reply(400, field_text("filename", "phải là chuỗi"));
  }
  auto encoded = body.find("image_base64");
  if (encoded == body.end() || !encoded->is_string())
    return failure_reply(400, field_text("image_base64", "phải là chuỗi"));
  const std::string& payload = encoded->get_ref<const std::string&>();
  const std::string too_large = std::string(texts::kImageTooLarge) + " (tối đa " +
                                std::to_string(options_.max_image_bytes / (std::size_t{1024} * 1024)) + " MB)";
  // Refused before decoding when even the base64 text is too long for an image within the limit.
  if (base64_payload(payload).size() / 4 * 3 > options_.max_image_bytes + std::size_t{3} * 1024) {
    return failure_reply(413, too_large);
  }
  auto bytes = decode_image_base64(payload);
  if (!bytes) return failure_reply(400, texts::kBadBase64);
  if (bytes->size() > options_.max_image_bytes) return failure_reply(413, too_large);
  auto kind = sniff_image(*bytes);
  if (!kind) return failure_reply(415, texts::kNotImage);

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
  if (Status recorded = store_.add_image(name, user_id, kind->media_type, static_cast<std::int64_t>(bytes->size()),
                                         options_.clock(), kept);
      !recorded) {
    if (!options_.images_in_database) std::filesystem::remove(options_.files_dir / name, ignored);
    return internal_error(recorded.error());
  }
  Json answer = Json::object();
  answer["success"] = true;
  answer["message"] = texts::kUploaded;
  answer["url"] = public_base + "/api/v1/files/" + name;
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
