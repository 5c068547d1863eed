#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/store/note.hpp"

namespace tovalnex {

// Readable bytes after the text that let the reader parse it in place instead of copying it.
inline constexpr std::size_t kNotesReadSlack = 64;

// Decodes the notes file: a JSON array of Notes, optionally after a UTF-8 byte-order mark. Holds
// the parser's memory (about twice the file's size) between decodes; the texts of the notes it
// answers live in that memory and stay valid until its next decode or its end.
class NotesDecoder {
 public:
  NotesDecoder();
  ~NotesDecoder();
  NotesDecoder(const NotesDecoder&) = delete;
  NotesDecoder& operator=(const NotesDecoder&) = delete;

  // Empty optional when the text is not valid UTF-8 or JSON, is not an array, has anything after
  // it, or any element is not a valid Note. `padded`: kNotesReadSlack readable bytes follow `bytes`.
  std::optional<std::vector<NoteRef>> decode(std::string_view bytes, bool padded = false);

  // The largest document the memory it holds takes without growing; 0 before the first decode.
  std::size_t capacity() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The notes file's text into `out`, replacing its content but keeping its memory: two-space
// indentation, ": " after keys, non-ASCII characters as themselves, no line end after the closing
// bracket, "[]" for no notes.
void encode_notes_pretty(std::span<const NoteRef> notes, std::string& out);

// Compact JSON for answers to the page. `visible_only` leaves out tombstones.
std::string encode_notes_compact(std::span<const NoteRef> notes, bool visible_only);
std::string encode_note_compact(const NoteRef& note);

// `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// The visible notes as the cloud's sync message lists them, a JSON array of entries with
// client_id, title, content, note_type ("text" when empty), image_url (null when empty),
// updated_at in the cloud's form (`now` when it cannot be read) and is_deleted as 0 or 1.
void append_local_note_entries(std::string& out, std::span<const NoteRef> notes, std::string_view now);

}  // namespace tovalnex
