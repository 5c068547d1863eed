#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovalnex::crypto {

// Starts libsodium once; false when it cannot (no source of randomness).
bool sodium_ready();

// `count` bytes from the system's CSPRNG.
std::string random_bytes(std::size_t count);

// Standard base64 with padding; parsing ignores nothing and refuses anything else.
std::string to_base64(std::string_view bytes);
std::optional<std::string> from_base64(std::string_view text);

// Lowercase hex digits, two a byte.
std::string to_hex(std::string_view bytes);

// The first `length` bytes of a keyed BLAKE2b hash of `bytes` (`context` as the key).
std::string short_hash(std::string_view bytes, std::string_view context, std::size_t length);

}  // namespace tovalnex::crypto
