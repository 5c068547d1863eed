/*
 * Reads the notes file into views with simdjson and writes notes back as JSON text. Decoding
 * accepts or rejects the whole array, and its results refer to memory held by the decoder's
 * parser. The writers share one string escaper and, for full records, one routine that takes the
 * layout as ready-made key prefixes, so the indented and compact forms cannot differ in keys or
 * order. Sizes are estimated beforehand to keep reallocations few.
 */
#include "core/commands/store/note_codec.hpp"

#include "core/commands/store/stamp.hpp"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovalnex {
namespace {

// ---- Reading ---------------------------------------------------------------------------------

bool read_text(simdjson::dom::element value, std::string_view& out) { return !value.get_string().get(out); }

// Fills a fresh `note` and answers false on the first fault, without saying which. The simdjson
// getters return an error code, so a true result from get() means failure.
bool read_note(simdjson::dom::element element, NoteRef& note) {
  simdjson::dom::object object;
  if (element.get_object().get(object)) return false;
  unsigned seen = 0;
  for (auto member : object) {
    const int field = note_field_of(member.key);
    if (field < 0) continue;
    // One bit per field number: kTitle is 1, so its bit is 2. The same mask serves the duplicate
    // test here and the check for required keys at the end.
    const unsigned bit = 1u << field;
    if (seen & bit) return false;  // a duplicate key does not decode
    seen |= bit;
    switch (field) {
      case kIsPinned:
      case kIsDeleted:
        if (member.value.get_bool().get(field == kIsPinned ? note.is_pinned : note.is_deleted)) return false;
        break;
      case kImageUrl:
      case kImageLocalPath: {
        auto& target = field == kImageUrl ? note.image_url : note.image_local_path;
        if (member.value.is_null()) break;
        // The optional must hold a view before read_text can write into it. A null leaves before
        // this point and keeps it without a value.
        target.emplace();
        if (!read_text(member.value, *target)) return false;
        break;
      }
      case kId:
        if (!read_text(member.value, note.id)) return false;
        break;
      case kTitle:
        if (!read_text(member.value, note.title)) return false;
        break;
      case kContent:
        if (!read_text(member.value, note.content)) return false;
        break;
      case kNoteType:
        if (!read_text(member.value, note.note_type)) return false;
        break;
      case kCreatedAt:
        if (!read_text(member.value, note.created_at)) return false;
        break;
      default:
        if (!read_text(member.value, note.updated_at)) return false;
        break;
    }
  }
  // Built at compile time from the required list. Fields 0 to 3 and 7 to 9 give 15 + 128 + 256 +
  // 512 = 911, and all these bits must be present in `seen`.
  constexpr unsigned kRequired = [] {
    unsigned mask = 0;
    for (NoteField field : kRequiredNoteFields) mask |= 1u << field;
    return mask;
  }();
  return (seen & kRequired) == kRequired;
}

// ---- Writing ---------------------------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need an escape: control characters, quote, backslash.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// High bit set in each byte of `word` that is below 0x20, '"' or '\\'. Borrows may also mark
// bytes above a marked one, never below it, so the lowest mark is always exact.
inline std::uint64_t escape_marks(std::uint64_t word) {
  // Multiplying `ones` by a byte value repeats it in all eight bytes. The XOR turns a matching
  // byte into zero, which zero_bytes then marks. The `~word` term drops bytes from 0x80 up, so
  // multibyte UTF-8 is not taken for control characters. A newline followed by a space shows the
  // borrow: 0x0A - 0x20 borrows from the space, which gets marked as well.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const auto zero_bytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return below_space | zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\'));
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

// Writes `text` as a quoted JSON string. Stretches that need no escape are copied in one piece:
// `run` is the start of what has not been copied yet, `p` the scan position. Bytes from 0x80 up
// pass through unchanged, so the text must already be valid UTF-8.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t marks = escape_marks(word);
        if (marks == 0) {
          p += 8;
          continue;
        }
        // A mark sits in the top bit of its byte: for the third byte that is bit 23, and 23 / 8 =
        // 2 bytes to skip. This holds only where the first byte in memory is the lowest of the
        // word; elsewhere a marked word is walked byte by byte.
        p += std::countr_zero(marks) / 8;  // the first byte to escape
      } else if (escape_marks(word) == 0) {
        p += 8;
        continue;
      }
    }
    // Reached for a byte found above, for the last seven or fewer bytes, and for each step through
    // a marked word on a big-endian machine.
    const auto c = static_cast<unsigned char>(*p);
    if (kNeedsEscape[c]) {
      out.append(run, p);
      append_escape(out, c);
      // The escaped byte itself is left out of the next run, since its escape has already been
      // written.
      run = p + 1;
    }
    ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void append_optional(std::string& out, const std::optional<std::string_view>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out.append("null");
  }
}

// Only an estimate for reserve(): a text with many escapes may exceed it, and the string then
// grows as usual.
std::size_t size_hint(const NoteRef& note) {
  // Field texts plus keys, indentation and a margin for escapes.
  return note.id.size() + note.title.size() + note.content.size() + note.note_type.size() +
         (note.image_url ? note.image_url->size() : 0) + (note.image_local_path ? note.image_local_path->size() : 0) +
         note.created_at.size() + note.updated_at.size() + 256 + note.content.size() / 8;
}

// What precedes each value of a record: the separator, the indentation, the quoted key and the
// colon, made once per layout so that writing a key is one append.
using KeyPrefixes = std::array<std::string, kNoteFieldCount>;

KeyPrefixes key_prefixes(std::string_view pre, std::string_view colon) {
  KeyPrefixes prefixes;
  for (std::size_t field = 0; field < kNoteFieldCount; ++field) {
    std::string& prefix = prefixes[field];
    // The comma belongs to the key that follows it, so the id, written first, has none. In the
    // compact layout the title's prefix is ,"title": and the id's is "id": alone.
    if (field != kId) prefix += ',';
    prefix += pre;
    prefix += '"';
    prefix += kNoteFieldNames[field];
    prefix += '"';
    prefix += colon;
  }
  return prefixes;
}

const KeyPrefixes& pretty_keys() {
  static const KeyPrefixes prefixes = key_prefixes("\n    ", ": ");
  return prefixes;
}

const KeyPrefixes& compact_keys() {
  static const KeyPrefixes prefixes = key_prefixes("", ":");
  return prefixes;
}

// Keys must be appended in NoteField order, because the commas are part of the prefixes and only
// the id's lacks one. `open` carries the separator between records.
void append_note(std::string& out, const NoteRef& note, std::string_view open, const KeyPrefixes& keys,
                 std::string_view close) {
  out.append(open);
  out.append(keys[kId]);
  append_string(out, note.id);
  out.append(keys[kTitle]);
  append_string(out, note.title);
  out.append(keys[kContent]);
  append_string(out, note.content);
  out.append(keys[kNoteType]);
  append_string(out, note.note_type);
  out.append(keys[kImageUrl]);
  append_optional(out, note.image_url);
  out.append(keys[kImageLocalPath]);
  append_optional(out, note.image_local_path);
  out.append(keys[kIsPinned]);
  out.append(note.is_pinned ? "true" : "false");
  out.append(keys[kIsDeleted]);
  out.append(note.is_deleted ? "true" : "false");
  out.append(keys[kCreatedAt]);
  append_string(out, note.created_at);
  out.append(keys[kUpdatedAt]);
  append_string(out, note.updated_at);
  out.append(close);
}

}  // namespace

struct NotesDecoder::Parser {
  simdjson::dom::parser parser;
};

// The parser lives as long as the decoder, so its buffers are reused from one decode to the next.
NotesDecoder::NotesDecoder() : parser_(std::make_unique<Parser>()) {}
NotesDecoder::~NotesDecoder() = default;

std::size_t NotesDecoder::capacity() const { return parser_->parser.capacity(); }

// The returned views point into the parser's buffers: they end with the next decode or with the
// decoder itself. Malformed JSON, a root that is not an array or one bad record gives no value,
// never a partial list.
std::optional<std::vector<NoteRef>> NotesDecoder::decode(std::string_view bytes, bool padded) {
  // A leading UTF-8 byte order mark is skipped. Only the start moves, so padding after the end
  // stays where it was.
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) bytes.remove_prefix(3);
  simdjson::dom::element root;
  // simdjson reads past the end of its input. With `padded` the caller promises enough readable
  // bytes there; without it the parser may copy the input into a padded buffer of its own.
  if (parser_->parser.parse(bytes.data(), bytes.size(), !padded).get(root)) return std::nullopt;
  simdjson::dom::array array;
  if (root.get_array().get(array)) return std::nullopt;
  std::vector<NoteRef> notes;
  notes.reserve(array.size());
  for (auto element : array) {
    NoteRef& note = notes.emplace_back();
    if (!read_note(element, note)) return std::nullopt;
  }
  return notes;
}

// Replaces whatever `out` held. The notes must not refer to texts inside `out`, which is cleared
// before they are read.
void encode_notes_pretty(std::span<const NoteRef> notes, std::string& out) {
  out.clear();
  if (notes.empty()) {
    out.append("[]");
    return;
  }
  std::size_t hint = 4;
  for (const NoteRef& note : notes) hint += size_hint(note);
  out.reserve(hint);
  out.push_back('[');
  for (std::size_t i = 0; i < notes.size(); ++i) {
    append_note(out, notes[i], i == 0 ? "\n  {" : ",\n  {", pretty_keys(), "\n  }");
  }
  out.append("\n]");
}

std::string encode_notes_compact(std::span<const NoteRef> notes, bool visible_only) {
  std::size_t hint = 2;
  for (const NoteRef& note : notes) hint += size_hint(note);
  std::string out;
  out.reserve(hint);
  out.push_back('[');
  bool first = true;
  for (const NoteRef& note : notes) {
    // With records skipped, the index cannot tell where commas go; `first` does. If the first note
    // is deleted, the second still opens without a comma.
    if (visible_only && note.is_deleted) continue;
    append_note(out, note, first ? "{" : ",{", compact_keys(), "}");
    first = false;
  }
  out.push_back(']');
  return out;
}

std::string encode_note_compact(const NoteRef& note) {
  std::string out;
  out.reserve(size_hint(note));
  append_note(out, note, "{", compact_keys(), "}");
  return out;
}

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

// Appends to `out` and keeps what is there, unlike encode_notes_pretty. Deleted notes are left
// out, and the id is written under the key client_id.
void append_local_note_entries(std::string& out, std::span<const NoteRef> notes, std::string_view now) {
  std::size_t hint = 2;
  for (const NoteRef& note : notes) hint += size_hint(note);
  out.reserve(out.size() + hint);
  out.push_back('[');
  bool first = true;
  for (const NoteRef& note : notes) {
    if (note.is_deleted) continue;
    out.append(first ? "{\"client_id\":" : ",{\"client_id\":");
    first = false;
    append_string(out, note.id);
    out.append(",\"title\":");
    append_string(out, note.title);
    out.append(",\"content\":");
    append_string(out, note.content);
    out.append(",\"note_type\":");
    // An empty type is sent as "text"; below, an empty image address is sent as null, just like an
    // absent one.
    append_string(out, note.note_type.empty() ? std::string_view("text") : note.note_type);
    out.append(",\"image_url\":");
    if (note.image_url && !note.image_url->empty()) {
      append_string(out, *note.image_url);
    } else {
      out.append("null");
    }
    out.append(",\"updated_at\":");
    append_string(out, cloud_datetime_of(note.updated_at, now));
    out.append(note.is_deleted ? ",\"is_deleted\":1}" : ",\"is_deleted\":0}");
  }
  out.push_back(']');
}

}  // namespace tovalnex
