#include "core/base/durable_file.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include "core/base/byte_size.hpp"
#include "core/base/os_error.hpp"
#include "core/base/os_file.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

using NativeString = fs::path::string_type;

constexpr std::size_t kRandomDigits = 16;
constexpr int kTempAttempts = 16;

NativeString native_text(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

const NativeString& temp_marker() {
  static const NativeString marker = native_text(".tmp-");
  return marker;
}

NativeString random_digits() {
  static constexpr char kHex[] = "0123456789abcdef";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t value = generator();
  NativeString digits;
  for (std::size_t i = 0; i < kRandomDigits; ++i, value >>= 4)
    digits.push_back(static_cast<NativeString::value_type>(kHex[value & 0xF]));
  return digits;
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Cuts a name to at most `limit` units without splitting a UTF-8 sequence (or a UTF-16 pair).
NativeString cut_name(const NativeString& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
#if defined(_WIN32)
  if (end > 0 && name[end - 1] >= 0xD800 && name[end - 1] <= 0xDBFF) --end;
#else
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
#endif
  return name.substr(0, end);
}

// "<name>.tmp-": what the temporary files of `path` start with, the name cut so that the whole
// temporary name stays within the file system's limit.
NativeString temp_prefix(const fs::path& path) {
  const std::size_t limit = max_file_name_bytes(folder_of(path));
  const std::size_t room = temp_marker().size() + kRandomDigits;
  const NativeString name = path.filename().native();
  return cut_name(name, limit > room ? limit - room : 0) + temp_marker();
}

#if defined(_WIN32)

// How long a replacement waits for others to let go of the file: virus scanners, indexers and
// backup tools open a file that has just changed, for a moment, without letting it be replaced.
constexpr DWORD kReplaceWaitMs = 1000;
constexpr DWORD kReplaceRetryMs = 50;

std::error_code write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_os_error();
    // Nothing written without an error would loop for ever; a full disk is the likely cause.
    if (written == 0) return {ERROR_DISK_FULL, std::system_category()};
    bytes.remove_prefix(written);
  }
  return {};
}

// Creates `path`, which must not exist, with `bytes` flushed to disk.
std::error_code write_new_flushed(const fs::path& path, std::string_view bytes) {
  const std::wstring name = win32_path(path);
  FileHandle file{CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return last_os_error();
  std::error_code error = write_all(file.value, bytes);
  if (!error && !FlushFileBuffers(file.value)) error = last_os_error();
  if (error) {
    CloseHandle(file.value);
    file.value = INVALID_HANDLE_VALUE;
    DeleteFileW(name.c_str());
  }
  return error;
}

bool is_taken(const std::error_code& error) {
  return error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS;
}

void remove_entry(const fs::path& path) {
  const std::wstring name = win32_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(name.c_str());
}

std::error_code move_over(const fs::path& from, const fs::path& to) {
  const std::wstring source = win32_path(from);
  const std::wstring target = win32_path(to);
  // Windows refuses to replace a read-only file, and so does this on every file system.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return {ERROR_ACCESS_DENIED, std::system_category()};
  for (DWORD waited = 0;; waited += kReplaceRetryMs) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const std::error_code error = last_os_error();
    const bool held = error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION;
    if (!held || waited >= kReplaceWaitMs) return error;
    Sleep(kReplaceRetryMs);
  }
}

std::error_code flush_folder(const fs::path&) { return {}; }

#else

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Creates `path`, which must not exist (a link there counts), with `bytes` flushed to disk. A file
// that could not be written whole is removed again: it is ours, since we created it.
std::error_code write_new_flushed(const fs::path& path, std::string_view bytes) {
  FileDescriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.value < 0) return last_os_error();
  std::error_code error = write_all(file.value, bytes);
  if (!error && ::fsync(file.value) != 0) error = last_os_error();
  // A failed close can be the first report of a full disk on some file systems.
  if (::close(file.release()) != 0 && !error) error = last_os_error();
  if (error) ::unlink(path.c_str());
  return error;
}

bool is_taken(const std::error_code& error) { return error.value() == EEXIST; }

// Removes a file or a link, never what a link points to and never a folder.
void remove_entry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(path.c_str());
}

std::error_code move_over(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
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

// Temporaries of `path` that a crash left behind, and the fixed name earlier versions used.
void remove_stale_temporaries(const fs::path& path, const NativeString& prefix) {
  const NativeString legacy = path.filename().native() + native_text(".tmp");
  const auto stale = [&](const NativeString& name) {
    return name == legacy || (name.size() == prefix.size() + kRandomDigits && name.starts_with(prefix));
  };
  const fs::path folder = folder_of(path);
#if defined(_WIN32)
  // Listed with the system's own calls: MinGW's std::filesystem lists the current folder instead
  // of one past MAX_PATH.
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileExW((win32_path(folder) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (stale(entry.cFileName)) remove_entry(folder / entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
#else
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (stale(it->path().filename().native())) remove_entry(it->path());
  }
#endif
}

}  // namespace

std::size_t max_file_name_bytes([[maybe_unused]] const fs::path& folder) {
  constexpr std::size_t kCommonLimit = 255;
#if defined(_WIN32)
  return kCommonLimit;
#else
  errno = 0;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kCommonLimit;
#endif
}

std::string file_name_too_long_text() {
#if defined(_WIN32)
  return os_error_text(std::error_code(ERROR_FILENAME_EXCED_RANGE, std::system_category()));
#else
  return os_error_text(std::error_code(ENAMETOOLONG, std::system_category()));
#endif
}

Status replace_file_durably(const fs::path& path, std::string_view bytes) {
  const NativeString prefix = temp_prefix(path);
  remove_stale_temporaries(path, prefix);
  const fs::path folder = folder_of(path);
  std::error_code error;
  fs::path temp;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = folder / (prefix + random_digits());
    error = write_new_flushed(temp, bytes);
    if (!is_taken(error)) break;
  }
  if (error) return make_error(os_error_text(error));
  if (auto moved = move_over(temp, path)) {
    remove_entry(temp);
    return make_error(os_error_text(moved));
  }
  if (auto flushed = flush_folder(folder)) return make_error(os_error_text(flushed));
  return Status::success();
}

Status append_file_durably(const fs::path& path, std::string_view bytes) {
#if defined(_WIN32)
  FileHandle file{CreateFileW(win32_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return make_error(os_error_text(last_os_error()));
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(file.value, LARGE_INTEGER{}, &end, FILE_END)) return make_error(os_error_text(last_os_error()));
  std::error_code error = write_all(file.value, bytes);
  if (!error && !FlushFileBuffers(file.value)) error = last_os_error();
  if (error) {
    if (SetFilePointerEx(file.value, end, nullptr, FILE_BEGIN)) SetEndOfFile(file.value);
    return make_error(os_error_text(error));
  }
#else
  FileDescriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.value < 0) return make_error(os_error_text(last_os_error()));
  struct stat info {};
  if (::fstat(file.value, &info) != 0) return make_error(os_error_text(last_os_error()));
  if (!S_ISREG(info.st_mode)) return make_error(kNotARegularFile);
  const bool created = info.st_size == 0;
  std::error_code error = write_all(file.value, bytes);
  if (!error && ::fdatasync(file.value) != 0) error = last_os_error();
  // Only this process appends to the file, so its old end is still where it was.
  if (error) (void)::ftruncate(file.value, info.st_size);
  if (::close(file.release()) != 0 && !error) {
    error = last_os_error();
    (void)::truncate(path.c_str(), info.st_size);
  }
  if (error) return make_error(os_error_text(error));
#endif
  // A new file lasts only once its folder entry does.
  if (created) {
    if (auto flushed = flush_folder(folder_of(path))) return make_error(os_error_text(flushed));
  }
  return Status::success();
}

Status create_new_file(const fs::path& path, std::string_view bytes) {
  if (auto error = write_new_flushed(path, bytes)) return make_error(os_error_text(error));
  if (auto error = flush_folder(folder_of(path))) return make_error(os_error_text(error));
  return Status::success();
}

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

namespace {

Error too_large(std::uint64_t size, std::uint64_t max_bytes, bool exact) {
  return make_error("File too large: " + std::string(exact ? "" : "more than ") + describe_size(size) +
                    " (the limit is " + describe_size(max_bytes) + ")");
}

}  // namespace

Status read_file_into(const fs::path& path, ReadBuffer& buffer, std::size_t slack, std::uint64_t max_bytes) {
  buffer.set_size(0);
#if defined(_WIN32)
  const std::wstring name = win32_path(path);
  FileHandle file{CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) {
    const std::error_code error = last_os_error();
    // A folder cannot be opened as a file at all; say what it is, as on other systems.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return make_error(kNotARegularFile);
    return make_error(os_error_text(error));
  }
  if (GetFileType(file.value) != FILE_TYPE_DISK) return make_error(kNotARegularFile);
  LARGE_INTEGER size{};
  std::uint64_t expected = 0;
  if (GetFileSizeEx(file.value, &size) && size.QuadPart > 0) expected = static_cast<std::uint64_t>(size.QuadPart);
#else
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.value < 0) return make_error(os_error_text(last_os_error()));
  struct stat info {};
  if (::fstat(file.value, &info) != 0) return make_error(os_error_text(last_os_error()));
  if (!S_ISREG(info.st_mode)) return make_error(kNotARegularFile);
  const auto expected = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
#endif
  if (expected > max_bytes) return too_large(expected, max_bytes, true);
  // The size is only a hint: the file may change while it is read. One spare byte tells the end.
  std::size_t room = static_cast<std::size_t>(expected) + 1;
  std::size_t used = 0;
  char* data = buffer.reserve(room + slack);
  for (;;) {
    if (used > max_bytes) return too_large(max_bytes, max_bytes, false);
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
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    buffer.set_size(used);
  }
  buffer.set_size(used);
  return Status::success();
}

Result<std::string> read_file_bytes(const fs::path& path, std::uint64_t max_bytes) {
  ReadBuffer buffer;
  Status read = read_file_into(path, buffer, 0, max_bytes);
  if (!read.ok()) return make_error(read.error());
  return std::string(buffer.bytes());
}

}  // namespace tovalnex
