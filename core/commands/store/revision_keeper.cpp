/*
 * Decides which earlier versions of a note go into the history and hands them over as revisions.
 * Edits are spaced out and their failures only reported, while before() returns its failure to the
 * caller, for merges too.
 */
#include "core/commands/store/revision_keeper.hpp"

#include <cstdio>

namespace tovalnex {

bool has_words(const Note& note) {
  return !note.title.empty() || !note.content.empty() || (note.image_url && !note.image_url->empty()) ||
         (note.image_local_path && !note.image_local_path->empty());
}

RevisionKeeper::RevisionKeeper(std::shared_ptr<NoteHistory> history, std::string device)
    : history_(std::move(history)), device_(std::move(device)) {}

bool RevisionKeeper::wants_edit(const Note& note) {
  if (!has_words(note)) return false;
  auto newest = history_->newest_taken(note.id);
  // A history that cannot be read is tried again when the save appends to it.
  if (!newest.ok() || !*newest) return true;
  // At exactly 600000 ms the version is kept again; at 599999 ms it is not.
  return now_ms() - **newest >= kEditSpacingMs;
}

void RevisionKeeper::after_edit(const Note& before, const Note& after) {
  if (!words_differ(ref_of(before), ref_of(after))) return;
  Status kept = history_->keep(revision_of(before, RevisionReason::edit, now_ms(), device_));
  if (!kept.ok()) std::fprintf(stderr, "tovalnex: %s\n", kept.error().c_str());
}

Status RevisionKeeper::before(const Note& note, RevisionReason reason) {
  if (!has_words(note)) return Status::success();
  return history_->keep(revision_of(note, reason, now_ms(), device_));
}

BeforeReplace RevisionKeeper::before_merge() {
  // The callback holds a bare pointer to this keeper, which must outlive the merge that uses it.
  return [this](const Note& local) { return before(local, RevisionReason::sync); };
}

}  // namespace tovalnex
