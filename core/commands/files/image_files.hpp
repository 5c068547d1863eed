#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/bridge/environment.hpp"

namespace tovalnex {

inline constexpr const char* kImagesFolder = "images";

// The largest image read_image_as_base64 hands to the page: its base64 text must still fit in one
// string of the page's JavaScript engine, and the UI thread must not stall for long.
inline constexpr std::uint64_t kMaxImageBytes = 64ull * 1024 * 1024;

// True for a plain file extension: ASCII letters, digits, '+', '-' and '.', not empty, with no
// ".." and no dot at either end. Anything else could leave the images folder or, on Windows,
// name a file other than the one the page is told about (trailing dots are dropped there).
bool is_plain_extension(std::string_view extension);

// "<millis>_<first group of the uuid>.<extension>", e.g. 1718600000000_3f9a0c1e.png.
std::string image_file_name(std::int64_t unix_millis, std::string_view uuid, std::string_view extension);

// The base64 part of the page's data: everything after the first ";base64," when there is one,
// else the whole text, trimmed of Unicode white space.
std::string_view base64_payload(std::string_view data);

// Writes the decoded data as a new file in the images folder and answers its full path.
Result<std::filesystem::path> save_image_file(const Environment& env, std::string_view base64_data,
                                              const std::optional<std::string>& extension);

// Writes `bytes` as a new file in the images folder (named as above) and answers its full path.
Result<std::filesystem::path> save_image_bytes(const Environment& env, std::string_view bytes,
                                               std::string_view extension);

// The file a note's image path names, once it is known to be a regular file inside the images
// folder (links resolved) of at most kMaxImageBytes.
Result<std::filesystem::path> stored_image_file(const Environment& env, std::string_view path_text);

// The bytes of a file inside the images folder as padded base64. Only regular files of at most
// kMaxImageBytes are read.
Result<std::string> read_image_as_base64(const Environment& env, std::string_view path_text);

}  // namespace tovalnex
