/*
 * Reads and writes whole files through the operating system's own calls, with one pair of
 * functions for Windows and one for POSIX, chosen at compile time. Both pairs loop until the data
 * ends, because a single call may move fewer bytes than asked. The first failure ends the call
 * with the system's error text, so a failed write can leave an emptied or partly written file
 * behind.
 */
#include "core/files/file_io.hpp"

#include <algorithm>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include "core/app/os_error.hpp"
#include "core/app/os_file.hpp"

namespace tovalnex {

#if defined(_WIN32)

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return make_error(os_error_text(last_os_error()));
  std::string bytes;
  LARGE_INTEGER size{};
  // The size only reserves memory. The loop below decides the length, so a file that grows
  // meanwhile is still read to its end.
  if (GetFileSizeEx(file.value, &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.value, buffer, sizeof buffer, &got, nullptr)) return make_error(os_error_text(last_os_error()));
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  FileHandle file{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return make_error(os_error_text(last_os_error()));
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so one call gets at most 1 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5 when each call takes all it is offered.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.value, bytes.data(), chunk, &written, nullptr))
      return make_error(os_error_text(last_os_error()));
    bytes.remove_prefix(written);
  }
  return Status::success();
}

#else

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.value < 0) return make_error(os_error_text(last_os_error()));
  std::string bytes;
  struct stat info {};
  if (::fstat(file.value, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.value, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the call before any byte arrived; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return make_error(os_error_text(last_os_error()));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // The mode counts only when the file is created, and the process umask is taken off it.
  FileDescriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.value < 0) return make_error(os_error_text(last_os_error()));
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.value, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(last_os_error()));
    }
    // Drops just what the system accepted; the next round sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // A failed close can be the first report of a full disk on some file systems.
  if (::close(file.release()) != 0) return make_error(os_error_text(last_os_error()));
  return Status::success();
}

#endif

}  // namespace tovalnex
