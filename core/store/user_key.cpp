/*
 * Extracts a user name from raw file bytes and turns a name into a key, walking the text by code
 * points with ICU. active_user_from_file_bytes checks the encoding before it trims; user_key takes
 * the name as given.
 */
#include "core/store/user_key.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/app/utf8.hpp"

namespace tovalnex {
namespace {

// Decodes the code point starting at `offset` and advances past it.
UChar32 next_code_point(std::string_view text, std::size_t& offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(offset);
  UChar32 c = 0;
  // Ill-formed bytes give a negative c, yet i still moves on, so the callers' loops end.
  U8_NEXT(bytes, i, length, c);
  offset = static_cast<std::size_t>(i);
  return c;
}

bool is_alphanumeric(UChar32 c) {
  if (u_isUAlphabetic(c)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(next_code_point(text, next))) break;
    begin = next;
  }
  // end moves only past a non-space, so the space inside " a b " stays. Text of spaces alone
  // leaves end at begin: an empty view.
  std::size_t end = begin;
  std::size_t offset = begin;
  while (offset < text.size()) {
    const bool space = u_isUWhiteSpace(next_code_point(text, offset));
    if (!space) end = offset;
  }
  return text.substr(begin, end - begin);
}

// A file of white space alone gives an empty name, not "guest".
std::string active_user_from_file_bytes(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return "guest";
  return std::string(trim_unicode_space(bytes));
}

std::string user_key(std::string_view user) {
  std::string key;
  key.reserve(user.size());
  std::size_t offset = 0;
  while (offset < user.size()) {
    const std::size_t start = offset;
    const UChar32 c = next_code_point(user, offset);
    // Works per code point, not per byte: a three-byte dash becomes a single '_'.
    if (c >= 0 && is_alphanumeric(c)) {
      key.append(user.substr(start, offset - start));
    } else {
      key.push_back('_');
    }
  }
  return key;
}

}  // namespace tovalnex
