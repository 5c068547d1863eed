#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/bridge/result.hpp"

namespace tovalnex {

// Replaces `path` with `bytes` so that, whatever happens, the file holds either its old content or
// the whole new one: the bytes go to "<name>.tmp" in the same folder, are flushed to disk, and the
// temporary file is renamed over `path`; on POSIX the folder is then flushed so that the rename
// lasts. The error is the system's description; the old file is then untouched.
Status replace_file_durably(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with `bytes`, flushed to disk; fails if `path` already exists.
Status create_new_file(const std::filesystem::path& path, std::string_view bytes);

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

// Reads the whole file into `buffer`, which then has at least `slack` bytes to spare after the
// content. The error is the system's description.
Status read_file_into(const std::filesystem::path& path, ReadBuffer& buffer, std::size_t slack);

// Reads the whole file. The error is the system's description.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace tovalnex
