#pragma once

#include <string_view>

#include "core/base/result.hpp"
#include "core/commands/transfer/imported_note.hpp"

namespace tovalnex {

struct KeepNote {
  enum class Kind { note, trashed, not_keep };
  Kind kind = Kind::not_keep;
  ImportedNote note;
};

// One note of a Google Keep Takeout (one JSON file per note): title, textContent, listContent
// (a "☐ "/"☑ " line per item), isPinned, isTrashed (such notes are not imported), the edit time in
// userEditedTimestampUsec (both the created and the updated time), and attachments
// (images beside the JSON file). Fails for text that is no JSON.
Result<KeepNote> read_keep_note(std::string_view json);

}  // namespace tovalnex
