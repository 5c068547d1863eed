/*
 * Converts notes between JSON and the Note record. Reading looks each key up in a name table,
 * checks the type of its value and stores it, then checks that the required fields were seen; the
 * first problem ends the conversion with an error. Writing emits every field, so its output has
 * all that reading requires. ref_of fills a NoteRef from a Note field by field.
 */
#include "core/store/note.hpp"

#include <array>
#include <string_view>

#include "core/app/utf8.hpp"
#include "core/bridge/args.hpp"

namespace tovalnex {
namespace {

// The values index kFieldNames and the seen array, so the order here must match the names below,
// with kFieldCount last.
enum Field { kId, kTitle, kContent, kNoteType, kImageUrl, kImageLocalPath, kIsPinned, kIsDeleted, kCreatedAt, kUpdatedAt, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id", "title", "content", "note_type", "image_url", "image_local_path", "is_pinned", "is_deleted", "created_at", "updated_at"};

// Exact, case-sensitive match; -1 for a key that is not a note field.
int field_of(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[static_cast<std::size_t>(i)] == key) return i;
  }
  return -1;
}

// Strings built in C++ (not parsed from JSON) could hold stray bytes; the notes file must stay UTF-8.
std::string valid_text(const Json& value) {
  // get_ref throws if the value is not a string, so callers check is_string() first.
  const auto& text = value.get_ref<const std::string&>();
  return is_valid_utf8(text) ? text : to_valid_utf8(text);
}

// Points into the given note. Any field not listed falls to updated_at, so pass text fields only,
// never a flag or an image field.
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

Result<Note> note_from_json(const Json& value) {
  if (!value.is_object()) return make_error(describe_invalid_type(value, "struct Note"));
  Note note;
  std::array<bool, kFieldCount> seen{};
  // Fields are checked in the order they appear; missing ones afterwards, in record order.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const int field = field_of(it.key());
    // Unknown keys are skipped, whatever their value.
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
        // An explicit null is accepted and leaves the field unset; the other text fields reject
        // null.
        if (member.is_null()) {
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
  // is_pinned and the two image fields may be absent and then keep the defaults of Note. An object
  // with just id and title fails on `content`, the first one missing in this order.
  for (int field : {kId, kTitle, kContent, kNoteType, kIsDeleted, kCreatedAt, kUpdatedAt}) {
    if (!seen[static_cast<std::size_t>(field)]) {
      return make_error("missing field `" + std::string(kFieldNames[static_cast<std::size_t>(field)]) + "`");
    }
  }
  return note;
}

Result<std::vector<Note>> notes_from_json(const Json& value) {
  if (!value.is_array()) return make_error(describe_invalid_type(value, "a sequence"));
  std::vector<Note> notes;
  notes.reserve(value.size());
  for (const Json& element : value) {
    // One bad element fails the whole list; no partial result is returned.
    TOVALNEX_TRY(Note note, note_from_json(element));
    notes.push_back(std::move(note));
  }
  return notes;
}

NoteRef ref_of(const Note& note) {
  NoteRef ref;
  ref.id = note.id;
  ref.title = note.title;
  ref.content = note.content;
  ref.note_type = note.note_type;
  // An unset image field is passed over, so the reference keeps its initial value there.
  if (note.image_url) ref.image_url = *note.image_url;
  if (note.image_local_path) ref.image_local_path = *note.image_local_path;
  ref.is_pinned = note.is_pinned;
  ref.is_deleted = note.is_deleted;
  ref.created_at = note.created_at;
  ref.updated_at = note.updated_at;
  return ref;
}

Json note_to_json(const Note& note) {
  Json object = Json::object();
  object["id"] = note.id;
  object["title"] = note.title;
  object["content"] = note.content;
  object["note_type"] = note.note_type;
  // Unset is written as null rather than left out, and note_from_json reads null back as unset.
  object["image_url"] = note.image_url ? Json(*note.image_url) : Json(nullptr);
  object["image_local_path"] = note.image_local_path ? Json(*note.image_local_path) : Json(nullptr);
  object["is_pinned"] = note.is_pinned;
  object["is_deleted"] = note.is_deleted;
  object["created_at"] = note.created_at;
  object["updated_at"] = note.updated_at;
  return object;
}

}  // namespace tovalnex
