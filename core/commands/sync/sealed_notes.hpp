#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/store/note.hpp"

namespace tovalnex {

// The notes as an encrypted account sends them: no title, the envelope as content, no image
// address outside it. Bound to each note's id, the second of its updated_at the server keeps, and
// its deletion flag. `now` stands in for a stamp that cannot be read, as in the plain message.
std::vector<Note> sealed_copies(const std::vector<NoteRef>& notes, std::string_view data_key, std::string_view now);

// Opens the pulled notes of an encrypted account in place. A tombstone carries no envelope and
// stays as it is; a live note that does not open (changed on the server, moved to another id or
// version, a deleted note brought back, plain text) is taken out: it is neither merged nor shown.
// Without a key every live note that holds an envelope is taken out. Answers how many were.
std::size_t open_pulled(std::vector<Note>& pulled, const std::optional<std::string>& data_key, std::string_view now);

}  // namespace tovalnex
