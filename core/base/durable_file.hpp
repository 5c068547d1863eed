#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tovalnex {

// Replaces `path` with `bytes` so that, whatever happens, the file holds either its old content or
// the whole new one, and a failed write leaves no fragment behind: the bytes go to a temporary
// file with a fresh name in the same folder ("<name>.tmp-<random>", created exclusively and never
// through a link), are flushed to disk, and the temporary file is renamed over `path`; on POSIX
// the folder is then flushed so that the rename lasts. Temporaries of `path` left by an earlier
// crash are removed first. The error is the system's description; the old file is then untouched.
// On Windows a read-only file is refused, and a file another program holds open is waited for
// (about a second) before the replacement gives up.
Status replace_file_durably(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with `bytes`, flushed to disk; fails if anything (a link included) is at `path`.
Status create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Adds `bytes` at the end of `path` (created when missing, never through a link) and flushes them
// to disk before answering. A write that fails part-way is cut off again, so the file keeps only
// what it held before; a crash part-way can leave a fragment after the old end, which readers of
// such files must drop.
Status append_file_durably(const std::filesystem::path& path, std::string_view bytes);

// The longest file name, in bytes, that the file system holding `folder` accepts.
std::size_t max_file_name_bytes(const std::filesystem::path& folder);

// The system's text for a name over that limit: "File name too long (os error 36)".
std::string file_name_too_long_text();

// Room for a whole file's bytes plus spare bytes after them, left uninitialised and kept between
// reads so that reading a large file again costs no new memory.
class ReadBuffer {
 public:
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view bytes() const { return {data_.get(), size_}; }
  // Keeps the bytes already read and makes room for `capacity` bytes in all.
  char* reserve(std::size_t capacity);
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t size) { size_ = size; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();
inline constexpr const char* kNotARegularFile = "Not a regular file";

// Reads the whole file into `buffer`, which then has at least `slack` bytes to spare after the
// content. Only regular files are read: a FIFO or a device is refused with kNotARegularFile and
// never waited on. A file of more than `max_bytes` is refused with "File too large: ...". Other
// errors are the system's description.
Status read_file_into(const std::filesystem::path& path, ReadBuffer& buffer, std::size_t slack,
                      std::uint64_t max_bytes = kNoSizeLimit);

// Reads the whole file, with the rules of read_file_into.
Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);

}  // namespace tovalnex
