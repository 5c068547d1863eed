#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovalnex::server {

inline constexpr std::size_t kMaxAccountNameBytes = 64;

// Why `name` cannot name an account, or nothing when it can: 1 to kMaxAccountNameBytes bytes of
// valid UTF-8 without control characters (C0, DEL, C1), line or paragraph separators (U+2028,
// U+2029), invisible format characters (zero-width and bidirectional marks, U+FEFF), or white space
// at either end. Names are printed one per line by `user list`; such characters could forge lines
// or make two names look alike.
std::optional<std::string> account_name_problem(std::string_view name);

// `text` fit for one log line: every character account_name_problem refuses inside a name, and
// every byte that is not part of valid UTF-8, becomes '?'.
std::string loggable(std::string_view text);

}  // namespace tovalnex::server
