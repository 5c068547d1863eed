#pragma once

#include <string>
#include <string_view>

namespace tovalnex {

// The active user named by the bytes of the current-user file: trimmed of Unicode white space, or
// "guest" when the bytes are not UTF-8. Only-white-space gives the empty user.
std::string active_user_from_file_bytes(std::string_view bytes);

// The user's name (valid UTF-8) in file names: every code point that is neither alphabetic
// (Alphabetic) nor numeric (general categories Nd, Nl, No) becomes one "_". Combining marks
// become "_" too.
std::string user_key(std::string_view user);

}  // namespace tovalnex
