#include "core/files/file_io.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace tovalnex {
namespace {

#if defined(_WIN32)

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Closes the handle on every path out.
struct Handle {
  HANDLE value;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

#else

std::error_code last_error() { return {errno, std::system_category()}; }

struct Descriptor {
  int value;
  ~Descriptor() {
    if (value >= 0) ::close(value);
  }
};

#endif

}  // namespace

std::string os_error_text(const std::error_code& error) {
  std::string message = error.message();
  // Windows messages end with a line break.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message + " (os error " + std::to_string(error.value()) + ")";
}

#if defined(_WIN32)

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return make_error(os_error_text(last_error()));
  std::string bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.value, &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.value, buffer, sizeof buffer, &got, nullptr)) return make_error(os_error_text(last_error()));
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return make_error(os_error_text(last_error()));
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.value, bytes.data(), chunk, &written, nullptr)) return make_error(os_error_text(last_error()));
    bytes.remove_prefix(written);
  }
  return Status::success();
}

#else

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.value < 0) return make_error(os_error_text(last_error()));
  std::string bytes;
  struct stat info {};
  if (::fstat(file.value, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.value, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(last_error()));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.value < 0) return make_error(os_error_text(last_error()));
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.value, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(last_error()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // A failed close can be the first report of a full disk on some file systems.
  const int descriptor = file.value;
  file.value = -1;
  if (::close(descriptor) != 0) return make_error(os_error_text(last_error()));
  return Status::success();
}

#endif

}  // namespace tovalnex
