#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/store/note.hpp"

namespace tovalnex {

// Spare capacity that lets the reader parse a buffer in place instead of copying it first.
inline constexpr std::size_t kNotesReadSlack = 64;

// Decodes the notes file: a JSON array of Notes, optionally after a UTF-8 byte-order mark.
// Empty optional when the text is not valid UTF-8 or JSON, is not an array, has anything after
// it, or any element is not a valid Note. Reads in place when `bytes` has kNotesReadSlack spare
// capacity.
std::optional<std::vector<Note>> decode_notes_file(const std::string& bytes);

// The notes file's text: two-space indentation, ": " after keys, non-ASCII characters as
// themselves, no line end after the closing bracket, "[]" for no notes.
std::string encode_notes_pretty(std::span<const Note> notes);

// Compact JSON for answers to the page. `visible_only` leaves out tombstones.
std::string encode_notes_compact(std::span<const Note> notes, bool visible_only);
std::string encode_note_compact(const Note& note);

}  // namespace tovalnex
