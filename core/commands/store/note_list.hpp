#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/store/resident_notes.hpp"

namespace tovalnex {

// The positions of the visible notes in the list's order: pinned first, then the most recently
// updated first; notes that compare equal keep the notes file's order.
std::vector<std::size_t> list_order(const NoteSet& set);

// What the list shows of a note, as a JSON object: id, title, a preview of its text, note_type,
// image_url, image_local_path, is_pinned, created_at, updated_at. The body is left out.
void append_summary(std::string& out, StoredNote& stored);
std::string summary_of(StoredNote& stored);

// The positions of the visible notes that match `query` (already trimmed), in the list's order: its
// lower-cased text is found in the note's lower-cased title or text. With `fold`, notes that match
// only once both sides are folded (case, marks, đ) follow those that match as typed, each group in
// the list's order. An empty query matches every note.
std::vector<std::size_t> search_notes(NoteSet& set, std::string_view query, bool fold);

// Works out the texts search needs for every note, so that the first search does not pay for it.
void prepare_search_texts(NoteSet& set, bool fold);

}  // namespace tovalnex
