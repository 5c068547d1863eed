/*
 * Resolves long Windows paths to absolute, prefixed ones; on other platforms it compiles to
 * nothing.
 */
#include "core/base/os_file.hpp"

namespace tovalnex {

#if defined(_WIN32)

std::wstring win32_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.size() < MAX_PATH - 12 || native.starts_with(LR"(\\?\)") || native.starts_with(LR"(\\.\)")) return native;
  std::wstring full(native.size() + 1, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return native;
    // A count below the buffer size is the finished length; otherwise it is the size needed,
    // terminating null included, and the loop retries.
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

#endif

}  // namespace tovalnex
