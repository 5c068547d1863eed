/*
 * Reads a user's name from raw bytes and turns a name into the text used for it in file names.
 */
#include "core/commands/store/user_key.hpp"

#include "core/base/unicode_text.hpp"
#include "core/base/utf8.hpp"

namespace tovalnex {

std::string active_user_from_file_bytes(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return "guest";
  return std::string(trim_white_space(bytes));
}

std::string user_key(std::string_view user) {
  std::string key;
  // Enough for the whole key: "_" is one byte, never longer than the code point it replaces.
  key.reserve(user.size());
  for_each_code_point(user, [&](char32_t c, std::string_view bytes) {
    if (is_letter_or_number(c)) {
      key.append(bytes);
    } else {
      key.push_back('_');
    }
  });
  return key;
}

}  // namespace tovalnex
