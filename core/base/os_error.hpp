#pragma once

#include <string>
#include <system_error>

namespace tovalnex {

// The OS description of an error with its number: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

// The error the last failed system call left behind: GetLastError() on Windows, errno elsewhere.
std::error_code last_os_error();

}  // namespace tovalnex
