#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/file_identity.hpp"
#include "core/base/result.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/store/note.hpp"
#include "core/commands/store/note_history.hpp"
#include "core/commands/store/notes_file.hpp"

namespace tovalnex {

// One note as the store keeps it, with what the list and search derive from it. The derived texts
// are worked out when first asked for and dropped whenever the note changes.
struct StoredNote {
  static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

  Note note;
  // `updated_at` in milliseconds since 1970, read as the page's Date reads it; kNoTime when it
  // cannot be read (such a note sorts after every dated one).
  std::int64_t time_ms = kNoTime;
  // The stamp's nanoseconds past `time_ms`, which order two notes within one millisecond.
  std::int32_t time_sub_ns = 0;

  bool text_ready = false;
  std::string preview;
  std::string title_lower;
  std::string text_lower;

  bool fold_ready = false;
  std::string title_folded;
  std::string text_folded;
};

// Whether `a` was updated after `b`, to the stamps' full precision; an unreadable stamp is older
// than every readable one, and two alike are neither.
bool updated_after(const StoredNote& a, const StoredNote& b);

// Whether `ref`'s texts are `note`'s own (not copies of them).
bool refers_to(const NoteRef& ref, const Note& note);

// The folder of the history kept beside a notes file: "notes_<user>.history".
std::filesystem::path history_folder_of(const std::filesystem::path& notes_file);

// The notes of one user, in the notes file's order, found by id.
class NoteSet {
 public:
  explicit NoteSet(std::vector<Note> notes);

  const std::vector<StoredNote>& notes() const { return notes_; }
  std::vector<StoredNote>& notes() { return notes_; }

  // The first note with that id, tombstones included, or null.
  StoredNote* find(std::string_view id);

  StoredNote& append(Note note);
  // Call after changing a note's fields in place: its derived texts are worked out again.
  static void changed(StoredNote& stored);

  std::vector<NoteRef> refs() const;

  // Takes the outcome of a merge made on refs(): every note that no longer refers to this set's
  // own texts is copied in. Answers the positions of the notes that changed or were added.
  std::vector<std::size_t> take_merged(const std::vector<NoteRef>& merged);

 private:
  std::vector<StoredNote> notes_;
  std::unordered_map<std::string, std::size_t> first_by_id_;
};

// The active user's notes, parsed once and kept between commands. The notes file stays the truth:
// every change is written through the durable writer before its command answers, and a file
// changed by anything else (its size, modification time or identity differ from what this set
// last read or wrote) is read again before the next command uses it.
class ResidentNotes {
 public:
  ResidentNotes();
  ~ResidentNotes();
  ResidentNotes(const ResidentNotes&) = delete;
  ResidentNotes& operator=(const ResidentNotes&) = delete;

  // Held while a command works with the notes.
  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // The active user's notes, read anew when the user or the file changed. Never fails once the
  // app data directory exists: a file that cannot be read or decoded gives no notes, and is kept
  // aside before the first change is saved over it.
  Result<NoteSet*> current(const Environment& env);

  // The history of the user whose notes current() last answered; null before the first call.
  std::shared_ptr<NoteHistory> history() const { return history_; }

  // Writes the set to the notes file. On failure the old file stays and the set is dropped, so
  // that the next command starts again from what the file holds.
  Status save();

  // Frees what is kept only to make the next save faster.
  void release_buffers();
  std::size_t kept_buffer_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  FileIdentity identity_;
  std::unique_ptr<NoteSet> set_;
  std::shared_ptr<NoteHistory> history_;
  NotesFileState read_state_ = NotesFileState::missing;
  std::string unusable_bytes_;
  std::string text_;
};

// The set a command works with: the environment's, or one made for this command alone.
class NotesAccess {
 public:
  explicit NotesAccess(const Environment& env);
  ResidentNotes& resident() { return *resident_; }

 private:
  std::shared_ptr<ResidentNotes> resident_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tovalnex
