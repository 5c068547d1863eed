#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/note.hpp"

namespace tovalnex {

// Readable bytes after the text that let the reader parse it in place instead of copying it.
inline constexpr std::size_t kNotesReadSlack = 64;

// Decodes the notes file: a JSON array of Notes, optionally after a UTF-8 byte-order mark.
// Empty optional when the text is not valid UTF-8 or JSON, is not an array, has anything after
// it, or any element is not a valid Note. `padded`: kNotesReadSlack readable bytes follow `bytes`.
// The texts of the answer live in this thread's reader and stay valid until its next decode.
std::optional<std::vector<NoteRef>> decode_notes_file(std::string_view bytes, bool padded = false);

// The notes file's text: two-space indentation, ": " after keys, non-ASCII characters as
// themselves, no line end after the closing bracket, "[]" for no notes.
std::string encode_notes_pretty(std::span<const NoteRef> notes);
// The same into `out`, replacing its content but keeping its memory.
void encode_notes_pretty(std::span<const NoteRef> notes, std::string& out);

// Compact JSON for answers to the page. `visible_only` leaves out tombstones.
std::string encode_notes_compact(std::span<const NoteRef> notes, bool visible_only);
std::string encode_note_compact(const NoteRef& note);

}  // namespace tovalnex
