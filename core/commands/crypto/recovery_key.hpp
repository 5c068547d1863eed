#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovalnex::crypto {

// The recovery key: 160 random bits and a 40-bit checksum, written as 8 groups of 5 letters and
// digits (Crockford's base32: no I, L, O or U) to copy onto paper, e.g. "7K3QD-…".
inline constexpr std::size_t kRecoverySecretBytes = 20;

struct RecoveryKey {
  std::string secret;  // kRecoverySecretBytes raw bytes
};

RecoveryKey fresh_recovery_key();
std::string format_recovery_key(const RecoveryKey& key);
// Case, dashes and spaces do not matter, and O, I and L read as 0, 1 and 1 (what people mistype);
// nothing when the length, a character or the checksum is wrong.
std::optional<RecoveryKey> parse_recovery_key(std::string_view text);
// The key that wraps the data key: a hash, not a slow derivation, as the secret is random.
std::string recovery_wrapping_key(const RecoveryKey& key);

}  // namespace tovalnex::crypto
