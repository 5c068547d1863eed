/*
 * Copies a note into a revision and turns revisions into JSON and back. Both encoders go through
 * append_revision, so a history line and the JSON for the page differ only in the line end. The
 * decoder looks up the same keys and gives no value as soon as a required one is missing or has
 * the wrong type. The reason travels as a name, which ties the enum, the name table and the lines
 * already written together.
 */
#include "core/commands/store/revision.hpp"

#include <simdjson.h>

#include <array>
#include <random>

#include "core/commands/store/note_codec.hpp"

namespace tovalnex {

namespace {

// Indexed by the enum's value, so the order must follow RevisionReason. The names are stored in
// history lines: after a rename, decode() would reject the lines written before it.
constexpr std::array<std::string_view, 4> kReasonNames = {"edit", "sync", "delete", "restore"};

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out.append("null");
}

void append_revision(std::string& out, const Revision& revision) {
  out.append("{\"rev\":");
  append_json_string(out, revision.rev);
  out.append(",\"note_id\":");
  append_json_string(out, revision.note_id);
  out.append(",\"taken_at\":");
  out.append(std::to_string(revision.taken_ms));
  out.append(",\"reason\":\"");
  // Written without escaping, which holds as long as the names contain no quotes or backslashes.
  out.append(reason_name(revision.reason));
  out.append("\",\"device\":");
  append_json_string(out, revision.device);
  out.append(",\"title\":");
  append_json_string(out, revision.title);
  out.append(",\"content\":");
  append_json_string(out, revision.content);
  out.append(",\"note_type\":");
  append_json_string(out, revision.note_type);
  out.append(",\"image_url\":");
  append_optional(out, revision.image_url);
  out.append(",\"image_local_path\":");
  append_optional(out, revision.image_local_path);
  out.append(",\"updated_at\":");
  append_json_string(out, revision.updated_at);
  out.push_back('}');
}

// simdjson's get() answers an error code, so a true condition means failure, here a missing key or
// a value that is not a string. The text is copied because the view points into the parser's
// memory, which the next parse reuses.
bool read_text(simdjson::dom::object& object, std::string_view key, std::string& out) {
  std::string_view text;
  if (object[key].get_string().get(text)) return false;
  out.assign(text);
  return true;
}

// A null leaves `out` without a value and counts as read; a missing key is a failure.
// append_optional writes null for an absent text, so both cases stay apart.
bool read_optional(simdjson::dom::object& object, std::string_view key, std::optional<std::string>& out) {
  simdjson::dom::element value;
  if (object[key].get(value)) return false;
  if (value.is_null()) return true;
  std::string_view text;
  if (value.get_string().get(text)) return false;
  out.emplace(text);
  return true;
}

}  // namespace

std::string_view reason_name(RevisionReason reason) { return kReasonNames[static_cast<std::size_t>(reason)]; }

std::optional<RevisionReason> reason_of(std::string_view name) {
  for (std::size_t i = 0; i < kReasonNames.size(); ++i)
    if (kReasonNames[i] == name) return static_cast<RevisionReason>(i);
  return std::nullopt;
}

Revision revision_of(const Note& note, RevisionReason reason, std::int64_t taken_ms, std::string device) {
  Revision revision;
  // The id starts with the same time that goes into taken_ms.
  revision.rev = new_revision_id(taken_ms);
  revision.note_id = note.id;
  revision.title = note.title;
  revision.content = note.content;
  revision.note_type = note.note_type;
  revision.image_url = note.image_url;
  revision.image_local_path = note.image_local_path;
  revision.updated_at = note.updated_at;
  revision.taken_ms = taken_ms;
  revision.reason = reason;
  revision.device = std::move(device);
  return revision;
}

// The time, a dash and 12 hex digits: 1700000000000 gives "1700000000000-" and 12 digits, 26
// characters in all. The digits come from the low 48 bits, lowest four first, so a number ending
// in 0x3f starts with "f3".
std::string new_revision_id(std::int64_t taken_ms) {
  static constexpr char kHex[] = "0123456789abcdef";
  // One generator per thread, seeded once, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t random = generator();
  std::string id = std::to_string(taken_ms) + "-";
  for (int i = 0; i < 12; ++i, random >>= 4) id.push_back(kHex[random & 0xF]);
  return id;
}

std::string encode_revision_line(const Revision& revision) {
  std::string out;
  // Room for the two long texts plus the keys and short fields; the string still grows if escaping
  // or other fields need more.
  out.reserve(revision.title.size() + revision.content.size() + 256);
  append_revision(out, revision);
  // The line end separates revisions, so append_json_string must leave no raw line break inside a
  // text.
  out.push_back('\n');
  return out;
}

std::string encode_revision_json(const Revision& revision) {
  std::string out;
  out.reserve(revision.title.size() + revision.content.size() + 256);
  append_revision(out, revision);
  return out;
}

struct RevisionDecoder::Parser {
  simdjson::dom::parser parser;
};

RevisionDecoder::RevisionDecoder() : parser_(std::make_unique<Parser>()) {}
// Defined here, where Parser is a complete type, as unique_ptr needs that to delete it.
RevisionDecoder::~RevisionDecoder() = default;

std::optional<Revision> RevisionDecoder::decode(std::string_view line) {
  simdjson::dom::element root;
  // The last argument lets simdjson copy the line into a padded buffer of its own, so the caller's
  // view needs no spare bytes behind it.
  if (parser_->parser.parse(line.data(), line.size(), true).get(root)) return std::nullopt;
  simdjson::dom::object object;
  if (root.get_object().get(object)) return std::nullopt;
  Revision revision;
  std::string reason;
  if (!read_text(object, "rev", revision.rev) || revision.rev.empty()) return std::nullopt;
  if (!read_text(object, "note_id", revision.note_id) || !read_text(object, "reason", reason) ||
      !read_text(object, "title", revision.title) || !read_text(object, "content", revision.content) ||
      !read_text(object, "note_type", revision.note_type) || !read_text(object, "updated_at", revision.updated_at) ||
      !read_optional(object, "image_url", revision.image_url) ||
      !read_optional(object, "image_local_path", revision.image_local_path))
    return std::nullopt;
  // A revision from a later version without a device still reads.
  std::string_view device;
  if (!object["device"].get_string().get(device)) revision.device.assign(device);
  // Has to be a whole number; a string or a fraction makes the line unusable.
  if (object["taken_at"].get_int64().get(revision.taken_ms)) return std::nullopt;
  const std::optional<RevisionReason> known = reason_of(reason);
  // A reason not in the table drops the revision instead of being mapped to another one.
  if (!known) return std::nullopt;
  revision.reason = *known;
  return revision;
}

}  // namespace tovalnex
