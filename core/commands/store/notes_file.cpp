#include "core/commands/store/notes_file.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/base/app_paths.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/os_error.hpp"
#include "core/base/utf8.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/user_key.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

constexpr const char* kWriteFailed = "Failed to write notes file: ";

// "20250304T050607Z": sortable, and valid in file names on every platform.
std::string compact_utc_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss clock{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// A name for the kept-aside copy; a number is added when the same second was used before.
fs::path aside_path(const fs::path& path, int attempt) {
  std::string suffix = ".corrupt-";
  suffix += compact_utc_now();
  if (attempt > 0) {
    suffix += '-';
    suffix += std::to_string(attempt);
  }
  fs::path aside = path;
  aside += suffix;
  return aside;
}

Status keep_aside(const fs::path& path, NotesFileState read_state, std::string_view unusable_bytes) {
  constexpr int kAttempts = 1000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path aside = aside_path(path, attempt);
    // Only a name already taken is worth another attempt; any other failure is reported at once.
    std::error_code ec;
    const bool taken = fs::exists(fs::symlink_status(aside, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) return make_error(kWriteFailed + os_error_text(ec));
    if (taken) continue;
    if (read_state == NotesFileState::undecodable) {
      // Copy the bytes that were judged undecodable; never replace an earlier copy.
      Status created = create_new_file(aside, unusable_bytes);
      if (created.ok()) return created;
      if (fs::exists(fs::symlink_status(aside, ec))) continue;
      return make_error(kWriteFailed + created.error());
    }
    // Unreadable content cannot be copied; the file itself is moved aside.
    fs::rename(path, aside, ec);
    if (ec) return make_error(kWriteFailed + os_error_text(ec));
    return Status::success();
  }
  return make_error(std::string(kWriteFailed) + "no free name to keep the unreadable notes file aside");
}

}  // namespace

std::string read_active_user(const fs::path& app_data_dir) {
  auto bytes = read_file_bytes(app_data_dir / kCurrentUserFile);
  if (!bytes.ok()) return "guest";
  return active_user_from_file_bytes(*bytes);
}

std::string notes_file_name(std::string_view user) { return "notes_" + user_key(user) + ".json"; }

Result<fs::path> resolve_notes_file(const Environment& env) {
  TOVALNEX_TRY(fs::path dir, resolve_app_data_dir(env));
  return dir / path_from_text(notes_file_name(read_active_user(dir)));
}

Status check_notes_file_name(const fs::path& app_data_dir, std::string_view user) {
  // The longest name derived from the notes file's: a kept-aside copy.
  constexpr std::size_t kLongestSuffix = std::string_view(".corrupt-20250304T050607Z-999").size();
  if (notes_file_name(user).size() + kLongestSuffix > max_file_name_bytes(app_data_dir)) {
    return make_error(file_name_too_long_text());
  }
  return Status::success();
}

struct NotesBuffers {
  ReadBuffer file;
  NotesDecoder decoder;
  std::string text;
};

LoadedNotes::LoadedNotes() : buffers_(std::make_unique<NotesBuffers>()) {}

LoadedNotes::LoadedNotes(LoadedNotes&& other) noexcept
    : notes(std::move(other.notes)),
      state(other.state),
      unusable_bytes(std::move(other.unusable_bytes)),
      buffers_(std::move(other.buffers_)) {}

LoadedNotes::~LoadedNotes() {
  // The notes refer into the buffers: they go first.
  notes.clear();
}

LoadedNotes load_notes(const fs::path& path) {
  LoadedNotes loaded;
  ReadBuffer& buffer = loaded.buffers_->file;
  Status read = read_file_into(path, buffer, kNotesReadSlack);
  if (!read.ok()) {
    // A name the file system cannot hold names no file either; the write will say why.
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(path, ec));
    const bool absent = !ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::filename_too_long;
    loaded.state = (exists || !absent) ? NotesFileState::unreadable : NotesFileState::missing;
    return loaded;
  }
  auto notes = loaded.buffers_->decoder.decode(buffer.bytes(), true);
  if (!notes) {
    loaded.state = NotesFileState::undecodable;
    loaded.unusable_bytes = std::string(buffer.bytes());
    return loaded;
  }
  loaded.notes = std::move(*notes);
  loaded.state = NotesFileState::decoded;
  return loaded;
}

Status save_notes(const fs::path& path, const std::vector<NoteRef>& notes, LoadedNotes& loaded) {
  return write_notes_file(path, notes, loaded.state, loaded.unusable_bytes, loaded.buffers_->text);
}

Status write_notes_file(const fs::path& path, std::span<const NoteRef> notes, NotesFileState read_state,
                        std::string_view unusable_bytes, std::string& text) {
  encode_notes_pretty(notes, text);
  if (read_state == NotesFileState::unreadable || read_state == NotesFileState::undecodable) {
    Status kept = keep_aside(path, read_state, unusable_bytes);
    if (!kept.ok()) return kept;
  }
  Status written = replace_file_durably(path, text);
  if (!written.ok()) return make_error(kWriteFailed + written.error());
  return Status::success();
}

}  // namespace tovalnex
