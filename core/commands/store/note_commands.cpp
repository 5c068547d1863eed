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
#include "core/commands/store/note_list.hpp"
#include "core/commands/store/notes_command.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/store/revision_keeper.hpp"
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

// A visible note or the rejection that names its id.
Result<StoredNote*> visible_note(NoteSet& set, std::string_view id) {
  StoredNote* stored = set.find(id);
  if (stored == nullptr || stored->note.is_deleted) return not_found(id);
  return stored;
}

CommandResult get_notes(CallContext& call) {
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  return CommandResult::raw_json(encode_notes_compact(notes.set->refs(), true));
}

CommandResult create_note(CallContext& call) {
  TOVALNEX_TRY(NoteFieldArgs fields, decode_note_fields(call.args));

  return change_notes(call, [&](NoteSet& set, RevisionKeeper&) {
    auto& [title, content, note_type, image_url, image_local_path, is_pinned] = fields;
    const std::string now = now_timestamp();
    Note note;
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
    return CommandResult::raw_json(encode_note_compact(ref_of(set.append(std::move(note)).note)));
  });
}

// The fields of update_note applied to the first note with the id (a tombstone stays deleted). The
// version they replace is kept when the note's last revision is old enough.
Result<StoredNote*> apply_update(NoteSet& set, const std::string& id, NoteFieldArgs& fields, RevisionKeeper& keeper) {
  auto& [title, content, note_type, image_url, image_local_path, is_pinned] = fields;
  StoredNote* stored = set.find(id);
  if (stored == nullptr) return not_found(id);
  Note& note = stored->note;
  std::optional<Note> before;
  if (keeper.wants_edit(note)) before = note;
  note.title = valid(std::move(title));
  note.content = valid(std::move(content));
  note_type = valid(std::move(note_type));
  if (note_type && !note_type->empty()) note.note_type = std::move(*note_type);
  image_url = valid(std::move(image_url));
  if (image_url) {
    if (image_url->empty()) {
      // The note no longer shows an image.
      note.image_url.reset();
      note.image_local_path.reset();
      note.note_type = "text";
    } else {
      note.image_url = std::move(*image_url);
    }
  }
  image_local_path = valid(std::move(image_local_path));
  if (image_local_path && !image_local_path->empty()) note.image_local_path = std::move(*image_local_path);
  if (is_pinned) note.is_pinned = *is_pinned;
  note.updated_at = now_timestamp();
  NoteSet::changed(*stored);
  if (before) keeper.after_edit(*before, note);
  return stored;
}

CommandResult update_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  TOVALNEX_TRY(NoteFieldArgs fields, decode_note_fields(call.args));
  return change_notes(call, [&](NoteSet& set, RevisionKeeper& keeper) -> CommandResult {
    TOVALNEX_TRY(StoredNote * stored, apply_update(set, id, fields, keeper));
    return CommandResult::raw_json(encode_note_compact(ref_of(stored->note)));
  });
}

// update_note for the page's list: answers the note's summary instead of the whole note.
CommandResult save_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  TOVALNEX_TRY(NoteFieldArgs fields, decode_note_fields(call.args));
  return change_notes(call, [&](NoteSet& set, RevisionKeeper& keeper) -> CommandResult {
    TOVALNEX_TRY(StoredNote * stored, apply_update(set, id, fields, keeper));
    return CommandResult::raw_json(summary_of(*stored));
  });
}

// Pins or unpins a note the editor does not hold: its text stays as stored. Answers its summary.
CommandResult pin_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  TOVALNEX_TRY(bool pinned, call.args.decode<bool>("isPinned", decode_flag));
  return change_notes(call, [&](NoteSet& set, RevisionKeeper&) -> CommandResult {
    TOVALNEX_TRY(StoredNote * stored, visible_note(set, id));
    stored->note.is_pinned = pinned;
    stored->note.updated_at = now_timestamp();
    NoteSet::changed(*stored);
    return CommandResult::raw_json(summary_of(*stored));
  });
}

CommandResult delete_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  return change_notes(call, [&](NoteSet& set, RevisionKeeper& keeper) -> CommandResult {
    StoredNote* stored = set.find(id);
    if (stored == nullptr) return not_found(id);
    if (!stored->note.is_deleted) {
      if (Status kept = keeper.before(stored->note, RevisionReason::deletion); !kept.ok())
        return CommandResult::error(kept.error());
    }
    // Soft delete: the tombstone keeps its place and carries the time of the deletion.
    stored->note.is_deleted = true;
    stored->note.updated_at = now_timestamp();
    NoteSet::changed(*stored);
    return CommandResult::null();
  });
}

CommandResult merge_server_notes(CallContext& call) {
  TOVALNEX_TRY(std::vector<Note> server_notes, call.args.decode<std::vector<Note>>("serverNotes", notes_from_json));
  TOVALNEX_TRY(std::optional<bool> cloud_first, call.args.optional_flag("cloudFirst"));

  // Written on every call, even when nothing changed.
  return change_notes(call, [&](NoteSet& set, RevisionKeeper& keeper) -> CommandResult {
    auto merged = merge_into(set, server_notes, cloud_first.value_or(true), keeper.before_merge());
    if (!merged.ok()) return CommandResult::error(merged.error());
    return CommandResult::raw_json(encode_notes_compact(set.refs(), true));
  });
}

// The list's entries in its order: {total, newest, notes}, from `offset`, at most `limit` of
// them, so that the first screenful can come first. `newest` is the id of the note updated last
// (the earliest in the file among equals), the one opened at start-up; null when there is none.
CommandResult list_note_summaries(CallContext& call) {
  TOVALNEX_TRY(std::optional<std::uint64_t> offset, call.args.optional_count("offset"));
  TOVALNEX_TRY(std::optional<std::uint64_t> limit, call.args.optional_count("limit"));
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  const std::vector<std::size_t> order = list_order(*notes.set);
  const std::size_t begin = std::min<std::uint64_t>(offset.value_or(0), order.size());
  const std::size_t end = begin + std::min<std::uint64_t>(limit.value_or(order.size()), order.size() - begin);
  std::string out = "{\"total\":" + std::to_string(order.size()) + ",\"newest\":";
  const StoredNote* newest = nullptr;
  for (const StoredNote& stored : notes.set->notes())
    if (!stored.note.is_deleted && (newest == nullptr || updated_after(stored, *newest))) newest = &stored;
  if (newest != nullptr)
    append_json_string(out, newest->note.id);
  else
    out.append("null");
  out.append(",\"notes\":[");
  for (std::size_t i = begin; i < end; ++i) {
    if (i != begin) out.push_back(',');
    append_summary(out, notes.set->notes()[order[i]]);
  }
  out.append("]}");
  return CommandResult::raw_json(std::move(out));
}

// One visible note in full, when the page opens it.
CommandResult get_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  TOVALNEX_TRY(StoredNote * stored, visible_note(*notes.set, id));
  return CommandResult::raw_json(encode_note_compact(ref_of(stored->note)));
}

// The ids of the notes that match, in the order the list shows them: {ids}.
CommandResult search_note_ids(CallContext& call) {
  TOVALNEX_TRY(std::string query, call.args.text("query"));
  TOVALNEX_TRY(std::optional<bool> fold, call.args.optional_flag("fold"));
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  const std::string trimmed(trim_white_space(valid(std::move(query))));
  std::string out = "{\"ids\":[";
  bool first = true;
  for (const std::size_t i : search_notes(*notes.set, trimmed, fold.value_or(false))) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, notes.set->notes()[i].note.id);
  }
  out.append("]}");
  return CommandResult::raw_json(std::move(out));
}

// Works out what search needs after start-up, so that the first keystroke does not pay for it.
CommandResult prepare_search(CallContext& call) {
  TOVALNEX_TRY(std::optional<bool> fold, call.args.optional_flag("fold"));
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  prepare_search_texts(*notes.set, fold.value_or(false));
  return CommandResult::null();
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
  table.add("get_notes", Runs::store, get_notes);
  table.add("create_note", Runs::store, create_note);
  table.add("update_note", Runs::store, update_note);
  table.add("save_note", Runs::store, save_note);
  table.add("pin_note", Runs::store, pin_note);
  table.add("delete_note", Runs::store, delete_note);
  table.add("merge_server_notes", Runs::store, merge_server_notes);
  table.add("set_active_user", Runs::store, set_active_user);
  table.add("list_note_summaries", Runs::store, list_note_summaries);
  table.add("get_note", Runs::store, get_note);
  table.add("search_note_ids", Runs::store, search_note_ids);
  table.add("prepare_search", Runs::store, prepare_search);
}

}  // namespace tovalnex
