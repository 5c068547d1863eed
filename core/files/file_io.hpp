#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/bridge/result.hpp"

namespace tovalnex {

// The operating system's description of an error with its number, as the original app showed
// it: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

// The whole file's bytes; the error is the OS description alone.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`; the error is the OS description alone.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tovalnex
