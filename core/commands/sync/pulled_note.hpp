#pragma once

#include <optional>
#include <string_view>

#include "core/base/json.hpp"
#include "core/commands/store/note.hpp"

namespace tovalnex {

// One note of a sync answer's `pulled` list as the note store's merge takes it, by the page's rules
// for pulled notes. Nothing for an entry that is not an object or has no `client_id` (a text other
// than "", or a number, written as JavaScript's String() writes it): nothing could be merged with
// it. Texts, numbers and flags become text as String() makes them; null, "", a missing key, an
// object or an array give the default: "" for title and content, "text" for note_type, null for
// image_url, `now_stamp` for the two times. image_local_path is always null. Deleted only for 1 or
// a text that parseInt reads as 1 ("1", " 01", "1.5"); JSON true is not.
// Both times are rewritten in the app's own form (app_timestamp_of), so that the merge, which
// compares them as text, weighs them against local ones by time; a time that cannot be read is
// kept as it is.
std::optional<Note> note_from_pulled(const Json& pulled, std::string_view now_stamp);

}  // namespace tovalnex
