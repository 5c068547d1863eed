#include "core/base/os_error.hpp"

#include <cerrno>

// Brings in the platform's own API: <windows.h> for GetLastError on Windows.
#include "core/base/os_file.hpp"

namespace tovalnex {

std::string os_error_text(const std::error_code& error) {
  std::string message = error.message();
  // Windows messages end with a line break.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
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
