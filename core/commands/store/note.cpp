/*
 * Turns parsed JSON into owned notes and lends notes out as views. Each key is mapped to a field
 * number, which selects both the type check and the member to fill; a set of seen flags then shows
 * which required keys were absent. The first fault ends the decoding with an error, so no
 * half-filled note is returned.
 */
#include "core/commands/store/note.hpp"

#include <array>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/bridge/args.hpp"

namespace tovalnex {
namespace {

// Strings built in C++ (not parsed from JSON) could hold stray bytes; the notes file must stay UTF-8.
std::string valid_text(const Json& value) { return valid_utf8(value.get<std::string>()); }

// Covers just the six plain text fields; the flags and the optional image texts are handled by the
// caller before it gets here. Any other number would land on updated_at.
std::string* text_field(Note& note, int field) {
  switch (field) {
    case kId: return &note.id;
    case kTitle: return &note.title;
    case kContent: return &note.content;
    case kNoteType: return &note.note_type;
    case kCreatedAt: return &note.created_at;
    default: return &note.updated_at;
  }
}

}  // namespace

// The match is exact, case included. A new key whose length has no case below would fall to the
// default and be ignored as unknown.
int note_field_of(std::string_view key) {
  // Dispatch on length first: the ten keys have few shared lengths. Runs once per key of every
  // record of the notes file.
  switch (key.size()) {
    case 2: return key == "id" ? kId : -1;
    case 5: return key == "title" ? kTitle : -1;
    case 7: return key == "content" ? kContent : -1;
    case 9:
      return key == "note_type" ? kNoteType : (key == "image_url" ? kImageUrl : (key == "is_pinned" ? kIsPinned : -1));
    case 10:
      if (key == "is_deleted") return kIsDeleted;
      if (key == "created_at") return kCreatedAt;
      if (key == "updated_at") return kUpdatedAt;
      return -1;
    case 16: return key == "image_local_path" ? kImageLocalPath : -1;
    default: return -1;
  }
}

Result<Note> note_from_json(const Json& value) {
  if (!value.is_object()) return make_error(describe_invalid_type(value, "struct Note"));
  Note note;
  std::array<bool, kNoteFieldCount> seen{};
  // Fields are checked in the order they appear; missing ones afterwards, in record order.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const int field = note_field_of(it.key());
    if (field < 0) continue;
    seen[static_cast<std::size_t>(field)] = true;
    const Json& member = it.value();
    switch (field) {
      case kIsPinned:
      case kIsDeleted:
        if (!member.is_boolean()) return make_error(describe_invalid_type(member, "a boolean"));
        (field == kIsPinned ? note.is_pinned : note.is_deleted) = member.get<bool>();
        break;
      case kImageUrl:
      case kImageLocalPath: {
        auto& target = field == kImageUrl ? note.image_url : note.image_local_path;
        if (member.is_null()) {
          // Null and a missing key give the same result, no value, while an empty string is kept
          // as a present but empty text.
          target.reset();
        } else if (member.is_string()) {
          target = valid_text(member);
        } else {
          return make_error(describe_invalid_type(member, "a string"));
        }
        break;
      }
      default:
        if (!member.is_string()) return make_error(describe_invalid_type(member, "a string"));
        *text_field(note, field) = valid_text(member);
    }
  }
  for (NoteField field : kRequiredNoteFields) {
    // The first absent key in the order of kRequiredNoteFields is the one named: a record without
    // title and updated_at reports title.
    if (!seen[field]) return make_error("missing field `" + std::string(kNoteFieldNames[field]) + "`");
  }
  return note;
}

Result<std::vector<Note>> notes_from_json(const Json& value) {
  if (!value.is_array()) return make_error(describe_invalid_type(value, "a sequence"));
  std::vector<Note> notes;
  notes.reserve(value.size());
  for (const Json& element : value) {
    TOVALNEX_TRY(Note note, note_from_json(element));
    notes.push_back(std::move(note));
  }
  return notes;
}

// Copies no text: the views point into `note`, which must outlive the result and keep its strings
// unchanged. An absent image text stays absent and does not become an empty one.
NoteRef ref_of(const Note& note) {
  NoteRef ref;
  ref.id = note.id;
  ref.title = note.title;
  ref.content = note.content;
  ref.note_type = note.note_type;
  if (note.image_url) ref.image_url = *note.image_url;
  if (note.image_local_path) ref.image_local_path = *note.image_local_path;
  ref.is_pinned = note.is_pinned;
  ref.is_deleted = note.is_deleted;
  ref.created_at = note.created_at;
  ref.updated_at = note.updated_at;
  return ref;
}

}  // namespace tovalnex
