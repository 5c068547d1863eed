#include "core/base/os_error.hpp"

#include <cerrno>

// Brings in the platform's own API: <windows.h> for GetLastError on Windows.
#include "core/base/os_file.hpp"
#include "core/base/utf8.hpp"

namespace tovalnex {
namespace {

#if defined(_WIN32)

// The standard library words Windows errors through FormatMessageA, in the ANSI code page: on a
// Vietnamese system that is not UTF-8. The wide call, converted, is.
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "Unknown error";
  const std::u16string wide(text, text + length);
  LocalFree(text);
  return utf16_to_utf8(wide);
}

#endif

}  // namespace

std::string os_error_text(const std::error_code& error) {
#if defined(_WIN32)
  // Errors from the C library (some std::filesystem calls) are errno values, not Windows codes.
  std::string message =
      error.category() == std::system_category() ? system_message(static_cast<DWORD>(error.value())) : error.message();
#else
  std::string message = error.message();
#endif
  // Windows messages end with a full stop and a line break.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message + " (os error " + std::to_string(error.value()) + ")";
}

std::error_code last_os_error() {
#if defined(_WIN32)
  return {static_cast<int>(GetLastError()), std::system_category()};
#else
  return {errno, std::system_category()};
#endif
}

}  // namespace tovalnex
