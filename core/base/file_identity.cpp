/*
 * Describes the file behind a path by its size, modification time, volume and number there, read
 * through Win32 or POSIX calls. Any failure to reach the file, not just its absence, gives a
 * default-made FileIdentity, and exists is set only once the system has answered.
 */
#include "core/base/file_identity.hpp"

#include "core/base/os_file.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tovalnex {

#if defined(_WIN32)

FileIdentity identity_of_file(const std::filesystem::path& path) {
  // Opened for no access at all: it never stands in the way of the writer's replacement.
  FileHandle file(CreateFileW(win32_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.value == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.value, &info)) return {};
  FileIdentity identity;
  identity.exists = true;
  // Widened before the shift, as a 32-bit half cannot be shifted by 32: halves 1 and 5 make
  // 4294967301.
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // 100-nanosecond intervals.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  identity.modified_ns = static_cast<std::int64_t>(ticks) * 100;
  identity.device = info.dwVolumeSerialNumber;
  identity.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return identity;
}

#else

FileIdentity identity_of_file(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so a link gives its target's identity and a dangling one the default.
  if (::stat(path.c_str(), &info) != 0) return {};
  FileIdentity identity;
  identity.exists = true;
  identity.size = static_cast<std::uint64_t>(info.st_size);
#if defined(__APPLE__)
  identity.modified_ns =
      static_cast<std::int64_t>(info.st_mtimespec.tv_sec) * 1'000'000'000 + info.st_mtimespec.tv_nsec;
#else
  identity.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
#endif
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  // Inode numbers are unique only within one device, so the two fields count as a pair.
  identity.file_id = static_cast<std::uint64_t>(info.st_ino);
  return identity;
}

#endif

}  // namespace tovalnex
