#pragma once

// An open file of the platform's own API that is closed on every path out. Only for source files
// that call that API directly: on Windows this pulls in <windows.h>.

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#else
#include <unistd.h>
#endif

namespace tovalnex {

#if defined(_WIN32)

// `path` in the form the Win32 file calls take at any length. From MAX_PATH - 12 characters on
// (the limit of a folder's path) it is made absolute and given the \\?\ prefix, which lifts the
// limit without the system's opt-in and also turns off the call's own clean-up of the path (`/`,
// `.`, `..`), so that is done here first. Shorter paths and prefixed ones are kept as they are.
std::wstring win32_path(const std::filesystem::path& path);

struct FileHandle {
  HANDLE value;
  explicit FileHandle(HANDLE handle) : value(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

#else

struct FileDescriptor {
  int value;
  explicit FileDescriptor(int fd) : value(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (value >= 0) ::close(value);
  }
  // Hands the descriptor over, e.g. to close it by hand and check the result: a failed close can
  // be the first report of a full disk.
  int release() {
    const int fd = value;
    value = -1;
    return fd;
  }
};

#endif

}  // namespace tovalnex
