#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovalnex {

// `text` without Unicode White_Space at either end (the same set as Rust's str::trim and
// JavaScript's trim, minus the byte-order mark that JavaScript also strips).
std::string_view trim_white_space(std::string_view text);

// What JavaScript's \s matches, and what its trim() and parseInt() skip: tab, line tabulation,
// form feed, the line ends LF, CR, U+2028 and U+2029, the space separators (Zs) and U+FEFF.
bool is_js_white_space(char32_t code_point);

// A letter or number in the Unicode sense: the Alphabetic property or the general categories
// Nd, Nl, No (so Vietnamese letters with their marks count).
bool is_letter_or_number(char32_t code_point);

// Calls `f(code_point, bytes)` for every code point of UTF-8 `text`; an ill-formed byte is
// reported as U+FFFD with its single byte.
template <class F>
void for_each_code_point(std::string_view text, F&& f);

namespace detail {
// Decodes the code point at `i` and advances `i`; ill-formed input yields U+FFFD and one byte.
char32_t next_code_point(std::string_view text, std::size_t& i);
}  // namespace detail

template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = detail::next_code_point(text, i);
    f(c, text.substr(start, i - start));
  }
}

}  // namespace tovalnex
