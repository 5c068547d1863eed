#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/store/note.hpp"

namespace tovalnex {

inline constexpr const char* kCurrentUserFile = "current_user.txt";

// The active user: the current-user file's text without white space at either end, or "guest"
// when the file is missing, unreadable or not UTF-8.
std::string read_active_user(const std::filesystem::path& app_data_dir);

// "notes_" + user key + ".json": the name of the user's notes file.
std::string notes_file_name(std::string_view user);

// That name in the app data directory, which is created if missing. The current-user file is read
// anew on every call.
Result<std::filesystem::path> resolve_notes_file(const Environment& env);

// Whether the user's notes file, and the names derived from it, fit the file system's limit on
// name length; the error is the system's text for a name too long.
Status check_notes_file_name(const std::filesystem::path& app_data_dir, std::string_view user);

enum class NotesFileState {
  missing,      // no file: the user has no notes yet
  decoded,      // the notes were read
  unreadable,   // the file exists but could not be read
  undecodable,  // the file was read but is not a list of notes
};

// What one note command reads, decodes and writes the notes file with: room for the file's bytes,
// the decoder's memory and the text written back, together about four times the file's size.
struct NotesBuffers;

// Keeps one set of NotesBuffers between note commands, so that typing (a save every few hundred
// milliseconds) does not allocate and fault in that memory again for each save, and gives it back
// when the app is idle. Thread-safe.
class NotesScratch {
 public:
  NotesScratch();
  ~NotesScratch();
  NotesScratch(const NotesScratch&) = delete;
  NotesScratch& operator=(const NotesScratch&) = delete;

  // Frees the kept buffers; buffers a command is using now are kept when it ends.
  void release();
  // The bytes the kept buffers hold for the next command.
  std::size_t kept_bytes() const;

 private:
  friend class LoadedNotes;
  std::unique_ptr<NotesBuffers> take();
  void give_back(std::unique_ptr<NotesBuffers> buffers);

  mutable std::mutex mutex_;
  std::unique_ptr<NotesBuffers> kept_;
};

// The notes as one command loaded them. Owns the buffers their texts live in; with a scratch, the
// buffers come from it and go back to it at the end.
class LoadedNotes {
 public:
  explicit LoadedNotes(NotesScratch* scratch);
  ~LoadedNotes();
  LoadedNotes(LoadedNotes&& other) noexcept;
  LoadedNotes& operator=(LoadedNotes&&) = delete;
  LoadedNotes(const LoadedNotes&) = delete;

  // Empty unless decoded.
  std::vector<NoteRef> notes;
  NotesFileState state = NotesFileState::missing;
  std::string unusable_bytes;  // the content of an undecodable file, set aside by the next save

 private:
  friend LoadedNotes load_notes(const std::filesystem::path&, NotesScratch*);
  friend Status save_notes(const std::filesystem::path&, const std::vector<NoteRef>&, LoadedNotes&);

  NotesScratch* scratch_;
  std::unique_ptr<NotesBuffers> buffers_;
};

// Never fails: a file that cannot be read or decoded gives an empty list. Without a scratch the
// buffers are made for this load and freed with its answer.
LoadedNotes load_notes(const std::filesystem::path& path, NotesScratch* scratch = nullptr);

// Replaces the notes file with `notes`. A file that could not be read or decoded when it was
// loaded is first kept aside as "<name>.corrupt-<UTC time>" beside it, so its content is never
// lost. Errors: "Failed to write notes file: " and the system's description; the old file is then
// untouched.
Status save_notes(const std::filesystem::path& path, const std::vector<NoteRef>& notes, LoadedNotes& loaded);

}  // namespace tovalnex
