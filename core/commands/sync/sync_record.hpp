#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/result.hpp"

namespace tovalnex {

// What this device knows the sync server holds, kept per user beside the notes file: which
// server, whether it takes messages with only the changed notes, and the version (`updated_at`)
// of each note it was last sent or gave back. A note whose version differs has changed since.
struct SyncRecord {
  std::string server;
  bool partial = false;
  std::unordered_map<std::string, std::string> versions;
};

// "sync_" + the user's key + ".json" in the app data directory.
std::filesystem::path sync_record_path(const std::filesystem::path& app_data_dir, std::string_view user);

// Nothing when the record is missing, unreadable, too large or not in the expected form: the next
// run then sends every note.
std::optional<SyncRecord> read_sync_record(const std::filesystem::path& path);
Status write_sync_record(const std::filesystem::path& path, const SyncRecord& record);
void forget_sync_record(const std::filesystem::path& path);

}  // namespace tovalnex
