#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/bridge/result.hpp"

namespace tovalnex {

// The whole file's bytes; the error is the OS description alone.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`; the error is the OS description alone.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tovalnex
