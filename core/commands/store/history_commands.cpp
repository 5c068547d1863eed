#include "core/commands/store/history_commands.hpp"

#include <algorithm>

#include "core/bridge/command_table.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/notes_command.hpp"
#include "core/commands/store/stamp.hpp"

namespace tovalnex {
namespace {

// The note takes the words of `source`, becomes visible and carries a new time, so that sync
// sends it as the newest version.
void bring_back(StoredNote& stored, const Revision& source) {
  Note& note = stored.note;
  note.title = source.title;
  note.content = source.content;
  if (!source.note_type.empty()) note.note_type = source.note_type;
  note.image_url = source.image_url;
  note.image_local_path = source.image_local_path;
  note.is_deleted = false;
  note.updated_at = now_timestamp();
  NoteSet::changed(stored);
}

// [{rev, taken_at, reason, title, size, device}], newest first.
CommandResult list_note_revisions(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  TOVALNEX_TRY(std::vector<RevisionEntry> entries, notes.access.resident().history()->list(id));
  std::string out = "[";
  for (const RevisionEntry& entry : entries) {
    if (out.size() > 1) out.push_back(',');
    out.append("{\"rev\":");
    append_json_string(out, entry.rev);
    out.append(",\"taken_at\":" + std::to_string(entry.taken_ms) + ",\"reason\":\"");
    out.append(reason_name(entry.reason));
    out.append("\",\"title\":");
    append_json_string(out, entry.title);
    out.append(",\"size\":" + std::to_string(entry.size) + ",\"device\":");
    append_json_string(out, entry.device);
    out.push_back('}');
  }
  out.push_back(']');
  return CommandResult::raw_json(std::move(out));
}

CommandResult get_note_revision(CallContext& call) {
  TOVALNEX_TRY(std::string rev, call.args.text("rev"));
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  TOVALNEX_TRY(Revision revision, notes.access.resident().history()->read(rev));
  return CommandResult::raw_json(encode_revision_json(revision));
}

// The note becomes the revision's version; the one it replaces is kept first. Answers the note.
CommandResult restore_note_revision(CallContext& call) {
  TOVALNEX_TRY(std::string rev, call.args.text("rev"));
  return change_notes(call, [&](NoteSet& set, RevisionKeeper& keeper) -> CommandResult {
    TOVALNEX_TRY(Revision revision, keeper.history().read(rev));
    StoredNote* stored = set.find(revision.note_id);
    if (stored == nullptr) return not_found(revision.note_id);
    if (Status kept = keeper.before(stored->note, RevisionReason::restore); !kept.ok())
      return CommandResult::error(kept.error());
    bring_back(*stored, revision);
    return CommandResult::raw_json(encode_note_compact(ref_of(stored->note)));
  });
}

// What a deleted note comes back as: the tombstone's own words, or, for a tombstone that carries
// none (a deletion pulled from the server), the newest version the history kept of it; an empty
// note deleted (nothing kept) comes back empty.
Result<Revision> words_of_deleted(NoteHistory& history, const Note& tombstone) {
  if (!has_words(tombstone)) {
    TOVALNEX_TRY(std::optional<Revision> kept, history.newest(tombstone.id));
    if (kept) return std::move(*kept);
  }
  return revision_of(tombstone, RevisionReason::restore, 0, {});
}

// [{id, title, deleted_at}] of the deleted notes that have something to bring back, newest first.
CommandResult list_deleted_notes(CallContext& call) {
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  NoteHistory& history = *notes.access.resident().history();
  struct Deleted {
    const StoredNote* stored;
    std::string title;
  };
  std::vector<Deleted> deleted;
  for (const StoredNote& stored : notes.set->notes()) {
    if (!stored.note.is_deleted) continue;
    // Only the first record of an id counts, as everywhere else.
    if (notes.set->find(stored.note.id) != &stored) continue;
    if (has_words(stored.note)) {
      deleted.push_back({&stored, stored.note.title});
      continue;
    }
    TOVALNEX_TRY(std::vector<RevisionEntry> kept, history.list(stored.note.id));
    if (!kept.empty()) deleted.push_back({&stored, kept.front().title});
  }
  std::stable_sort(deleted.begin(), deleted.end(),
                   [](const Deleted& a, const Deleted& b) { return updated_after(*a.stored, *b.stored); });
  std::string out = "[";
  for (const Deleted& entry : deleted) {
    if (out.size() > 1) out.push_back(',');
    out.append("{\"id\":");
    append_json_string(out, entry.stored->note.id);
    out.append(",\"title\":");
    append_json_string(out, entry.title);
    out.append(",\"deleted_at\":");
    append_json_string(out, entry.stored->note.updated_at);
    out.push_back('}');
  }
  out.push_back(']');
  return CommandResult::raw_json(std::move(out));
}

// A deleted note visible again with a new time. Answers the note.
CommandResult restore_deleted_note(CallContext& call) {
  TOVALNEX_TRY(std::string id, call.args.text("id"));
  return change_notes(call, [&](NoteSet& set, RevisionKeeper& keeper) -> CommandResult {
    StoredNote* stored = set.find(id);
    if (stored == nullptr || !stored->note.is_deleted) return not_found(id);
    TOVALNEX_TRY(Revision words, words_of_deleted(keeper.history(), stored->note));
    if (Status kept = keeper.before(stored->note, RevisionReason::restore); !kept.ok())
      return CommandResult::error(kept.error());
    bring_back(*stored, words);
    return CommandResult::raw_json(encode_note_compact(ref_of(stored->note)));
  });
}

// Applies the retention rules to the active user's history. The files are rewritten on this
// worker; the store's thread is held only to find the history.
CommandResult compact_note_history(CallContext& call) {
  std::shared_ptr<NoteHistory> history;
  Status found = make_error("Ứng dụng đang đóng");
  const bool ran = run_in_store(call.env, [&] {
    Notes notes(call.env);
    auto set = notes.access.resident().current(call.env);
    found = set.ok() ? Status::success() : Status(make_error(set.error()));
    if (set.ok()) history = notes.access.resident().history();
  });
  if (!ran || !found.ok()) return CommandResult::error(found.error());
  if (Status compacted = history->compact(now_ms()); !compacted.ok()) return CommandResult::error(compacted.error());
  return CommandResult::null();
}

}  // namespace

void register_history_commands(CommandTable& table) {
  table.add("list_note_revisions", Runs::store, list_note_revisions);
  table.add("get_note_revision", Runs::store, get_note_revision);
  table.add("restore_note_revision", Runs::store, restore_note_revision);
  table.add("list_deleted_notes", Runs::store, list_deleted_notes);
  table.add("restore_deleted_note", Runs::store, restore_deleted_note);
  table.add("compact_note_history", Runs::worker, compact_note_history);
}

}  // namespace tovalnex
