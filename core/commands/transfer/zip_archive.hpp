#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.hpp"

struct zip;

namespace tovalnex {

// A path inside an archive in one form: '/' between parts, no empty, "." or ".." parts. No value
// for anything that could leave the archive's own tree: absolute paths, drive letters, a ".."
// above the top.
std::optional<std::string> safe_archive_path(std::string_view name);

// An archive opened for reading, its entries checked against the limits before anything is read.
class ZipReader {
 public:
  struct Entry {
    std::string name;
    std::uint64_t size = 0;
    // Seconds since 1970 as the archive states it; 0 when it states none.
    std::int64_t modified = 0;
  };

  // Fails for what is no zip archive, for more than `max_entries` entries or more than
  // `max_total_bytes` of them uncompressed.
  static Result<std::unique_ptr<ZipReader>> open(const std::filesystem::path& path, std::uint64_t max_entries,
                                                 std::uint64_t max_total_bytes);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The files in it, by safe path; folders and unsafe names are left out.
  const std::vector<Entry>& entries() const { return entries_; }
  bool contains(std::string_view name) const { return index_.contains(std::string(name)); }
  const Entry* find(std::string_view name) const;
  // An entry's bytes; fails beyond `max_bytes`, however small the entry says it is, and beyond the
  // size it states.
  Result<std::string> read(std::string_view name, std::uint64_t max_bytes) const;

 private:
  explicit ZipReader(zip* archive) : archive_(archive) {}
  zip* archive_;
  std::vector<Entry> entries_;
  // Path -> (archive index, position in entries_).
  std::unordered_map<std::string, std::pair<std::uint64_t, std::size_t>> index_;
};

// A new archive, written in full when closed.
class ZipWriter {
 public:
  // `path` must exist and be empty (the caller claims the name first); it is replaced on close.
  static Result<std::unique_ptr<ZipWriter>> open(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Status add_text(const std::string& name, std::string text);
  // The file is read when the archive is closed.
  Status add_file(const std::string& name, const std::filesystem::path& file);
  // Writes the archive; `progress` is told the share done, from 0 to 1.
  Status close(const std::function<void(double)>& progress = {});

 private:
  explicit ZipWriter(zip* archive) : archive_(archive) {}
  zip* archive_;
  // Buffers the archive reads from when it is closed.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::function<void(double)> progress_;
};

}  // namespace tovalnex
