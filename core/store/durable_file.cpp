/*
 * Writes files through to the disk and reads whole ones back, with a Windows and a POSIX branch
 * behind the same functions. Both writers share write_flushed and differ in how they open the
 * file: replacing fills a temporary file and renames it, creating insists on a name not yet taken.
 * The inner helpers return std::error_code, which the outer functions turn into text. Reading
 * fills a ReadBuffer that the caller may keep, and read_file_bytes does the same with one of its
 * own.
 */
#include "core/store/durable_file.hpp"

#include <algorithm>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include "core/app/os_error.hpp"
#include "core/app/os_file.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

#if defined(_WIN32)

// Writes all bytes to a file opened with `disposition` and flushes them to the disk.
std::error_code write_flushed(const fs::path& path, std::string_view bytes, DWORD disposition) {
  FileHandle file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return last_os_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.value, bytes.data() + done, chunk, &written, nullptr)) return last_os_error();
    done += written;
  }
  if (!FlushFileBuffers(file.value)) return last_os_error();
  return {};
}

#else

std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      // A signal came before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // write() may take fewer bytes than asked; the next round goes on from there.
    done += static_cast<std::size_t>(written);
  }
  return {};
}

// Writes all bytes to a file opened with `flags` and flushes them to the disk.
std::error_code write_flushed(const fs::path& path, std::string_view bytes, int flags) {
  FileDescriptor file{::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666)};
  if (file.value < 0) return last_os_error();
  if (auto error = write_all(file.value, bytes)) return error;
  if (::fsync(file.value) != 0) return last_os_error();
  // Closed by hand because close() can still report a failed write; release() gives up the
  // descriptor so that it is not closed twice.
  if (::close(file.release()) != 0) return last_os_error();
  return {};
}

std::error_code flush_folder(const fs::path& folder) {
  FileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.value < 0) return last_os_error();
  // Some file systems cannot flush a folder; the rename has happened all the same.
  if (::fsync(dir.value) != 0 && errno != EINVAL && errno != ENOTSUP) return last_os_error();
  return {};
}

#endif

}  // namespace

Status replace_file_durably(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp += ".tmp";
#if defined(_WIN32)
  if (auto error = write_flushed(temp, bytes, CREATE_ALWAYS)) {
    DeleteFileW(temp.c_str());
    return make_error(os_error_text(error));
  }
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before the clean-up, whose own system call could overwrite the last error.
    const auto error = last_os_error();
    DeleteFileW(temp.c_str());
    return make_error(os_error_text(error));
  }
#else
  if (auto error = write_flushed(temp, bytes, O_CREAT | O_TRUNC)) {
    // Only a file we may have created is removed; a folder in the way is left alone.
    struct stat info {};
    // lstat does not follow a symbolic link, so a link under the temporary name is not a regular
    // file here and stays.
    if (::lstat(temp.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(temp.c_str());
    return make_error(os_error_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const auto error = last_os_error();
    ::unlink(temp.c_str());
    return make_error(os_error_text(error));
  }
  // A bare name such as "notes.json" has an empty parent path, which cannot be opened; its folder
  // is the current one.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto error = flush_folder(folder)) return make_error(os_error_text(error));
#endif
  return Status::success();
}

Status create_new_file(const fs::path& path, std::string_view bytes) {
#if defined(_WIN32)
  if (auto error = write_flushed(path, bytes, CREATE_NEW)) return make_error(os_error_text(error));
#else
  if (auto error = write_flushed(path, bytes, O_CREAT | O_EXCL)) {
    // With O_EXCL this error means that the file was there before the call, so it must stay; after
    // a failed write the partial file goes.
    if (error != std::errc::file_exists) ::unlink(path.c_str());
    return make_error(os_error_text(error));
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto error = flush_folder(folder)) return make_error(os_error_text(error));
#endif
  return Status::success();
}

// May move the bytes to a new block, so pointers taken earlier are invalid after growth; use the
// returned one. With a capacity of 1000, asking for 1001 allocates 1500. Only the first size_
// bytes are carried over.
char* ReadBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) {
    // Grow by half again at least, so a file that grows a little each time is not copied each time.
    const std::size_t grown = std::max(capacity, capacity_ + capacity_ / 2);
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = grown;
  }
  return data_.get();
}

Status read_file_into(const fs::path& path, ReadBuffer& buffer, std::size_t slack) {
  // Emptied first, so a failed open does not leave the previous file's bytes looking like this
  // one's.
  buffer.set_size(0);
#if defined(_WIN32)
  FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return make_error(os_error_text(last_os_error()));
  LARGE_INTEGER size{};
  std::size_t expected = 0;
  // If the size cannot be had, expected stays 0 and the loop below grows the room from one byte.
  if (GetFileSizeEx(file.value, &size) && size.QuadPart > 0) expected = static_cast<std::size_t>(size.QuadPart);
#else
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.value < 0) return make_error(os_error_text(last_os_error()));
  struct stat info {};
  if (::fstat(file.value, &info) != 0) return make_error(os_error_text(last_os_error()));
  const auto expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
#endif
  // The size is only a hint: the file may change while it is read. One spare byte tells the end.
  std::size_t room = expected + 1;
  std::size_t used = 0;
  // Slack is added to every reservation but never counted in room, so reads cannot use it up.
  char* data = buffer.reserve(room + slack);
  for (;;) {
    if (used == room) {
      room *= 2;
      data = buffer.reserve(room + slack);
    }
#if defined(_WIN32)
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(room - used, 1u << 30));
    if (!ReadFile(file.value, data + used, want, &got, nullptr)) return make_error(os_error_text(last_os_error()));
#else
    const ssize_t got = ::read(file.value, data + used, room - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(last_os_error()));
    }
#endif
    // For an unchanged 100-byte file room is 101: once the 100 bytes are in, a read into the spare
    // byte gets 0 and the loop ends without growing.
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    // Must be current before the next reserve(), which copies only that many bytes when it grows.
    buffer.set_size(used);
  }
  buffer.set_size(used);
  return Status::success();
}

Result<std::string> read_file_bytes(const fs::path& path) {
  ReadBuffer buffer;
  Status read = read_file_into(path, buffer, 0);
  if (!read.ok()) return make_error(read.error());
  return std::string(buffer.bytes());
}

}  // namespace tovalnex
