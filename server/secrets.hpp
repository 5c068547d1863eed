#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tovalnex::server {

// `bytes` bytes from the system's CSPRNG (OpenSSL's RAND_bytes), as lowercase hex.
Result<std::string> random_hex(std::size_t bytes);

// A new session token: 32 random bytes, 64 hex digits.
Result<std::string> new_session_token();

// SHA-256 of `text` as lowercase hex. A token is 256 random bits, so a plain hash is enough to
// keep the database from holding anything that signs in.
std::string token_hash(std::string_view text);

}  // namespace tovalnex::server
