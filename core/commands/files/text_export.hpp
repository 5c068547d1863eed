#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/bridge/environment.hpp"

namespace tovalnex {

// The page's default title; a note with it exports under the app's name.
inline constexpr std::string_view kUntitledNote = "Không có tiêu đề";

// Plain text of a note's HTML: line feeds and tabs for the block and cell ends the editor
// writes, every tag removed, the six common character references decoded once, runs of more
// than two line feeds cut to two, white space trimmed.
std::string html_to_text(std::string_view html);

// File systems limit a name's length in bytes; 255 is the common limit.
inline constexpr std::size_t kCommonNameLimit = 255;

// The title as a safe file-name base: characters other than letters, numbers, space, '-' and
// '_' become '_', then trimmed and cut to 80 characters and to `max_bytes` bytes, always between
// two characters; "Tovalnex" when nothing is left or the title is the page's default.
std::string export_file_base(std::string_view title, std::size_t max_bytes = kCommonNameLimit);

// A line of '=' as long as the title in UTF-8 bytes, at least 20.
std::string heading_rule(std::string_view title);

// "<base>_<YYYYmmdd_HHMMSS>.txt" for the given local time, at most `max_name_bytes` bytes long.
std::string export_file_name(std::string_view title, const std::tm& local_time,
                             std::size_t max_name_bytes = kCommonNameLimit);

// The whole file: title, rule, an empty line, the plain text (no final line feed).
std::string export_file_content(std::string_view title, std::string_view html);

// Writes the export into `folder` under the name for `local_time`, replacing a file of the same
// name, and answers its full path.
Result<std::filesystem::path> write_export(const std::filesystem::path& folder, std::string_view title,
                                           std::string_view html, const std::tm& local_time);

// The current local time.
std::tm local_time_now();

// The command: the user's Documents folder and the current local time.
Result<std::filesystem::path> export_note_to_txt(const Environment& env, std::string_view title, std::string_view html);

}  // namespace tovalnex
