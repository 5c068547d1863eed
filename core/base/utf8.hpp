#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovalnex {

// Decodes bytes as UTF-8, replacing every ill-formed sequence (each maximal invalid subpart)
// with U+FFFD, as web browsers and Rust's from_utf8_lossy do.
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// `text` as it is when it is valid UTF-8 (without a copy), otherwise to_valid_utf8(text). Text
// built in C++ rather than read from the page or a file could hold stray bytes.
std::string valid_utf8(std::string text);

// Adds the UTF-8 bytes of the code point `c`.
void append_utf8(std::string& out, char32_t c);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD. Windows speaks UTF-16 (paths, system
// messages), the page and the files UTF-8.
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 as UTF-16; ill-formed sequences become U+FFFD, as in to_valid_utf8.
std::u16string utf8_to_utf16(std::string_view text);

// A path as UTF-8 text; characters that cannot be represented become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// A path from UTF-8 text (the page always speaks UTF-8); ill-formed sequences become U+FFFD.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace tovalnex
