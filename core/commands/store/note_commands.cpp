#include "core/commands/store/note_commands.hpp"

#include <algorithm>

#include "core/base/app_paths.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/unicode_text.hpp"
#include "core/base/utf8.hpp"
#include "core/base/uuid.hpp"
#include "core/bridge/command_table.hpp"
#include "core/commands/store/merge.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/stamp.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

// The page always sends valid UTF-8; text built elsewhere is repaired so the file stays readable.
std::string valid(std::string text) { return valid_utf8(std::move(text)); }
std::optional<std::string> valid(std::optional<std::string> text) {
  if (text) *text = valid_utf8(std::move(*text));
  return text;
}

NoteRef* find_first(std::vector<NoteRef>& notes, std::string_view id) {
  auto it = std::find_if(notes.begin(), notes.end(), [&](const NoteRef& note) { return note.id == id; });
  return it == notes.end() ? nullptr : &*it;
}

Error not_found(std::string_view id) { return make_error("Note with id " + std::string(id) + " not found"); }

// The note fields that create_note and update_note take, decoded in the command table's order.
struct NoteFieldArgs {
  std::string title;
  std::string content;
  std::optional<std::string> note_type;
  std::optional<std::string> image_url;
  std::optional<std::string> image_local_path;
  std::optional<bool> is_pinned;
};

Result<NoteFieldArgs> decode_note_fields(const Args& args) {
  NoteFieldArgs fields;
  TOVALNEX_TRY(fields.title, args.text("title"));
  TOVALNEX_TRY(fields.content, args.text("content"));
  TOVALNEX_TRY(fields.note_type, args.optional_text("noteType"));
  TOVALNEX_TRY(fields.image_url, args.optional_text("imageUrl"));
  TOVALNEX_TRY(fields.image_local_path, args.optional_text("imageLocalPath"));
  TOVALNEX_TRY(fields.is_pinned, args.optional_flag("isPinned"));
  return fields;
}

// The sequence of every changing note command: load the notes, let `change` work on them, save
// them. The answer is `change`'s; a failed change saves nothing. The texts the changed notes refer
// to must outlive this call.
template <class Change>
CommandResult change_notes(CallContext& call, Change&& change) {
  TOVALNEX_TRY(const fs::path path, resolve_notes_file(call.env));
  LoadedNotes loaded = load_notes(path, call.env.notes_scratch.get());
  CommandResult answer = change(loaded.notes);
  if (!answer.ok()) return answer;
  Status saved = save_notes(path, loaded.notes, loaded);
  if (!saved.ok()) return CommandResult::error(saved.error());
  return answer;
}

CommandResult get_notes(CallContext& call) {
  TOVALNEX_TRY(const fs::path path, resolve_notes_file(call.env));
  const LoadedNotes loaded = load_notes(path, call.env.notes_scratch.get());
  return CommandResult::raw_json(encode_notes_compact(loaded.notes, true));
}

CommandResult create_note(CallContext& call) {
  TOVALNEX_TRY(NoteFieldArgs fields, decode_note_fields(call.args));

  Note note;
  return change_notes(call, [&](std::vector<NoteRef>& notes) {
    auto& [title, content, note_type, image_url, image_local_path, is_pinned] = fields;
    const std::string now = now_timestamp();
    note.id = new_uuid_v4();
    note.title = valid(std::move(title));
    note.content = valid(std::move(content));
    note.note_type = note_type ? valid(std::move(*note_type)) : std::string("text");
    note.image_url = valid(std::move(image_url));
    note.image_local_path = valid(std::move(image_local_path));
    note.is_pinned = is_pinned.value_or(false);
    note.is_deleted = false;
    note.created_at = now;
    note.updated_at = now;
    notes.push_back(ref_of(note));
    return CommandResult::raw_json(encode_note_compact(notes.back()));
  });
}

CommandResult update_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  TOVALNEX_TRY(NoteFieldArgs fields, decode_note_fields(call.args));

  std::string now;
  return change_notes(call, [&](std::vector<NoteRef>& notes) -> CommandResult {
    auto& [title, content, note_type, image_url, image_local_path, is_pinned] = fields;
    now = now_timestamp();
    NoteRef* note = find_first(notes, id);
    if (note == nullptr) return not_found(id);

    // The changed fields refer to these texts, which live until the command answers.
    title = valid(std::move(title));
    content = valid(std::move(content));
    note_type = valid(std::move(note_type));
    image_url = valid(std::move(image_url));
    image_local_path = valid(std::move(image_local_path));
    note->title = title;
    note->content = content;
    if (note_type && !note_type->empty()) note->note_type = *note_type;
    if (image_url) {
      if (image_url->empty()) {
        // The note no longer shows an image.
        note->image_url.reset();
        note->image_local_path.reset();
        note->note_type = "text";
      } else {
        note->image_url = *image_url;
      }
    }
    if (image_local_path && !image_local_path->empty()) note->image_local_path = *image_local_path;
    if (is_pinned) note->is_pinned = *is_pinned;
    note->updated_at = now;
    return CommandResult::raw_json(encode_note_compact(*note));
  });
}

CommandResult delete_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));

  std::string now;
  return change_notes(call, [&](std::vector<NoteRef>& notes) -> CommandResult {
    now = now_timestamp();
    NoteRef* note = find_first(notes, id);
    if (note == nullptr) return not_found(id);
    // Soft delete: the tombstone keeps its place and carries the time of the deletion.
    note->is_deleted = true;
    note->updated_at = now;
    return CommandResult::null();
  });
}

CommandResult merge_server_notes(CallContext& call) {
  TOVALNEX_TRY(std::vector<Note> server_notes, call.args.decode<std::vector<Note>>("serverNotes", notes_from_json));
  TOVALNEX_TRY(std::optional<bool> cloud_first, call.args.optional_flag("cloudFirst"));

  // Written on every call, even when nothing changed.
  return change_notes(call, [&](std::vector<NoteRef>& notes) {
    merge_notes(notes, server_notes, cloud_first.value_or(true));
    return CommandResult::raw_json(encode_notes_compact(notes, true));
  });
}

CommandResult set_active_user(CallContext& call) {
  TOVALNEX_TRY(std::string user_id, call.args.text("userId"));
  TOVALNEX_TRY(const fs::path dir, resolve_app_data_dir(call.env));
  const std::string checked = valid(std::move(user_id));
  const std::string user(trim_white_space(checked));
  // Refused now rather than failing every later write of the user's notes.
  if (Status fits = check_notes_file_name(dir, user); !fits.ok()) return CommandResult::error(fits.error());
  Status written = replace_file_durably(dir / kCurrentUserFile, user);
  if (!written.ok()) return CommandResult::error(written.error());
  return CommandResult::null();
}

}  // namespace

void register_note_commands(CommandTable& table) {
  table.add("get_notes", Runs::ui, get_notes);
  table.add("create_note", Runs::ui, create_note);
  table.add("update_note", Runs::ui, update_note);
  table.add("delete_note", Runs::ui, delete_note);
  table.add("merge_server_notes", Runs::ui, merge_server_notes);
  table.add("set_active_user", Runs::ui, set_active_user);
}

}  // namespace tovalnex
