#pragma once

#include <cstdint>
#include <filesystem>

namespace tovalnex {

// What tells one version of a file from another without reading it: a write by anyone changes the
// size or the modification time, a replacement (a new file renamed over it) the file's identity.
struct FileIdentity {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file that cannot be looked at counts as missing.
FileIdentity identity_of_file(const std::filesystem::path& path);

}  // namespace tovalnex
