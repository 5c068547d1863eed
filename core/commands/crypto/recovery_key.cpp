/*
 * Creates the recovery secret, turns it into text for a person to copy, and reads that text back.
 * format_recovery_key appends a checksum and writes everything in base32; parse_recovery_key
 * undoes this and recomputes the checksum to catch typing errors. The secret itself never encrypts
 * anything: recovery_wrapping_key hashes it into the key that wraps the data key.
 */
#include "core/commands/crypto/recovery_key.hpp"

#include <cstdint>

#include "core/commands/crypto/sodium_text.hpp"

namespace tovalnex::crypto {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kChecksumBytes = 5;
constexpr std::size_t kGroup = 5;
// (20 + 5) * 8 / 5 = 40 characters, with no bits left over, so neither direction needs padding.
constexpr std::size_t kChars = (kRecoverySecretBytes + kChecksumBytes) * 8 / 5;
constexpr const char* kChecksumContext = "tovalnex recovery checksum v1";
// Differs from the checksum's context, so the checksum written on paper is not a piece of the
// wrapping key.
constexpr const char* kWrapContext = "tovalnex recovery wrapping v1";

// Upper case first, so that the look-alike letters need only one form each. U is in neither list
// and gives -1.
int digit_of(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') c = '0';
  if (c == 'I' || c == 'L') c = '1';
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

RecoveryKey fresh_recovery_key() {
  sodium_ready();
  return {random_bytes(kRecoverySecretBytes)};
}

std::string format_recovery_key(const RecoveryKey& key) {
  const std::string bytes = key.secret + short_hash(key.secret, kChecksumContext, kChecksumBytes);
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t written = 0;
  for (const char byte : bytes) {
    // Only the lowest `bits` bits still count; older ones are masked off or shifted out. A first
    // byte of 0xFF gives digit 31, "Z", and leaves 3 bits for the next character.
    buffer = (buffer << 8) | static_cast<unsigned char>(byte);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      if (written > 0 && written % kGroup == 0) out.push_back('-');
      out.push_back(kAlphabet[(buffer >> bits) & 31U]);
      ++written;
    }
  }
  return out;
}

std::optional<RecoveryKey> parse_recovery_key(std::string_view text) {
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t read = 0;
  for (const char c : text) {
    if (c == '-' || c == ' ') continue;
    const int digit = digit_of(c);
    // Stops at the 41st digit, so overlong input cannot make `bytes` grow.
    if (digit < 0 || ++read > kChars) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(digit);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFFU));
    }
  }
  // With exactly 40 digits `bytes` holds 25 bytes, 20 of secret and 5 of checksum, as the substr
  // calls expect.
  if (read != kChars) return std::nullopt;
  RecoveryKey key{bytes.substr(0, kRecoverySecretBytes)};
  sodium_ready();
  if (short_hash(key.secret, kChecksumContext, kChecksumBytes) != bytes.substr(kRecoverySecretBytes)) {
    return std::nullopt;
  }
  return key;
}

// 32 bytes, the key size that unwrap_data_key insists on.
std::string recovery_wrapping_key(const RecoveryKey& key) {
  sodium_ready();
  return short_hash(key.secret, kWrapContext, 32);
}

}  // namespace tovalnex::crypto
