#pragma once

#include <filesystem>
#include <memory>
#include <span>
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

// What one load reads and decodes the notes file with, and writes it back with: room for the
// file's bytes, the decoder's memory and the text written back.
struct NotesBuffers;

// The notes as one load found them. Owns the buffers their texts live in.
class LoadedNotes {
 public:
  LoadedNotes();
  ~LoadedNotes();
  LoadedNotes(LoadedNotes&& other) noexcept;
  LoadedNotes& operator=(LoadedNotes&&) = delete;
  LoadedNotes(const LoadedNotes&) = delete;

  // Empty unless decoded.
  std::vector<NoteRef> notes;
  NotesFileState state = NotesFileState::missing;
  std::string unusable_bytes;  // the content of an undecodable file, set aside by the next save

 private:
  friend LoadedNotes load_notes(const std::filesystem::path&);
  friend Status save_notes(const std::filesystem::path&, const std::vector<NoteRef>&, LoadedNotes&);

  std::unique_ptr<NotesBuffers> buffers_;
};

// Never fails: a file that cannot be read or decoded gives an empty list.
LoadedNotes load_notes(const std::filesystem::path& path);

// Replaces the notes file with `notes`. A file that could not be read or decoded when it was
// loaded is first kept aside as "<name>.corrupt-<UTC time>" beside it, so its content is never
// lost. Errors: "Failed to write notes file: " and the system's description; the old file is then
// untouched.
Status save_notes(const std::filesystem::path& path, const std::vector<NoteRef>& notes, LoadedNotes& loaded);

// The same for notes held elsewhere: `read_state` and `unusable_bytes` say what the last read of
// the file found; `text` is the room the file's text is written into.
Status write_notes_file(const std::filesystem::path& path, std::span<const NoteRef> notes, NotesFileState read_state,
                        std::string_view unusable_bytes, std::string& text);

}  // namespace tovalnex
