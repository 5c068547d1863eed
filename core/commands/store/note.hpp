#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tovalnex {

// One note as stored in the notes file, answered to the page and received from the cloud.
// Written with its ten keys in this order.
struct Note {
  std::string id;
  std::string title;
  std::string content;
  std::string note_type;
  std::optional<std::string> image_url;
  std::optional<std::string> image_local_path;
  bool is_pinned = false;
  bool is_deleted = false;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Note&, const Note&) = default;
};

// A Note whose texts live elsewhere: in the notes file reader's buffer, in a command's arguments or
// in a Note. The store works on these so that reading and rewriting the notes file copies no text.
struct NoteRef {
  std::string_view id;
  std::string_view title;
  std::string_view content;
  std::string_view note_type;
  std::optional<std::string_view> image_url;
  std::optional<std::string_view> image_local_path;
  bool is_pinned = false;
  bool is_deleted = false;
  std::string_view created_at;
  std::string_view updated_at;
};

NoteRef ref_of(const Note& note);

// The record's keys, in the order they are written.
enum NoteField {
  kId,
  kTitle,
  kContent,
  kNoteType,
  kImageUrl,
  kImageLocalPath,
  kIsPinned,
  kIsDeleted,
  kCreatedAt,
  kUpdatedAt,
  kNoteFieldCount
};
inline constexpr std::array<std::string_view, kNoteFieldCount> kNoteFieldNames = {
    "id",        "title",      "content",    "note_type", "image_url", "image_local_path",
    "is_pinned", "is_deleted", "created_at", "updated_at"};
// Every other key may be missing from a record.
inline constexpr std::array<NoteField, 7> kRequiredNoteFields = {kId,        kTitle,     kContent,  kNoteType,
                                                                 kIsDeleted, kCreatedAt, kUpdatedAt};

// The field `key` names, or -1 for a key the record does not have.
int note_field_of(std::string_view key);

// Decodes one Note from a JSON object with the JSON reader's wording for the fault:
// "missing field `is_deleted`", "invalid type: null, expected a string". `image_url` and
// `image_local_path` may be null or missing, `is_pinned` missing; other keys are required and
// never null. Unknown keys are ignored.
Result<Note> note_from_json(const Json& value);

// Decodes a JSON array of Notes; the first faulty element decides the error.
Result<std::vector<Note>> notes_from_json(const Json& value);

}  // namespace tovalnex
