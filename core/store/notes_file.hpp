#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/environment.hpp"
#include "core/bridge/result.hpp"
#include "core/store/note.hpp"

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

struct LoadedNotes {
  // Empty unless decoded. The texts live in this thread's reader until the next load.
  std::vector<NoteRef> notes;
  NotesFileState state = NotesFileState::missing;
  std::string unusable_bytes;  // the content of an undecodable file, set aside by the next save
};

// Never fails: a file that cannot be read or decoded gives an empty list.
// Call once per command: the next load on the same thread reuses the memory the notes refer to.
LoadedNotes load_notes(const std::filesystem::path& path);

// Replaces the notes file with `notes`. A file that could not be read or decoded when it was
// loaded is first kept aside as "<name>.corrupt-<UTC time>" beside it, so its content is never
// lost. Errors: "Failed to write notes file: " and the system's description; the old file is then
// untouched.
Status save_notes(const std::filesystem::path& path, const std::vector<NoteRef>& notes, const LoadedNotes& loaded);

}  // namespace tovalnex
