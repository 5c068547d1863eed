#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/result.hpp"
#include "core/commands/store/merge.hpp"
#include "core/commands/store/note.hpp"
#include "core/commands/store/note_history.hpp"

namespace tovalnex {

// Keeps, in the user's history, the version of a note that a change is about to replace. Made by a
// command that holds the notes, after it has taken them (so the history is the same user's).
class RevisionKeeper {
 public:
  static constexpr std::int64_t kEditSpacingMs = std::int64_t{10} * 60 * 1000;

  RevisionKeeper(std::shared_ptr<NoteHistory> history, std::string device);

  // Whether a save about to change `note` keeps its version first: it has words, and its newest
  // revision is older than kEditSpacingMs or it has none.
  bool wants_edit(const Note& note);

  // Keeps `before`, the version a save replaced with `after`, when their words differ. A failure
  // is reported on the standard error and does not stop the save: the words being saved matter
  // more than the ones they replace.
  void after_edit(const Note& before, const Note& after);

  // Keeps `note` before a delete, a merge or a restore replaces it. Versions without words (an
  // empty note) are not kept.
  Status before(const Note& note, RevisionReason reason);

  // For merge_into: keeps each visible note a merge replaces, with reason sync.
  BeforeReplace before_merge();

  NoteHistory& history() { return *history_; }

 private:
  std::shared_ptr<NoteHistory> history_;
  std::string device_;
};

// Whether the version has anything to lose: a title, text or an image.
bool has_words(const Note& note);

}  // namespace tovalnex
