#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tovalnex::crypto {

inline constexpr std::size_t kDataKeyBytes = 32;
// Argon2id at no less than this, whatever the server hands back: a weaker setting there (a server
// that lies, a database someone edited) would make a stolen wrapped key cheap to guess.
inline constexpr std::uint64_t kMinPasses = 3;
inline constexpr std::size_t kMinMemoryBytes = std::size_t{64} * 1024 * 1024;
// And no more: parameters come from the server, and a device must not be made to spend minutes
// or gigabytes on one unlock.
inline constexpr std::uint64_t kMaxPasses = 16;
inline constexpr std::size_t kMaxMemoryBytes = std::size_t{1024} * 1024 * 1024;

inline constexpr const char* kWeakKdf = "Tham số dẫn xuất khóa trên máy chủ yếu hơn mức tối thiểu: không mở khóa";
inline constexpr const char* kWrongPassphrase = "Cụm mật khẩu không đúng";
inline constexpr const char* kWrongRecoveryKey = "Khóa khôi phục không đúng";

// Argon2id settings and the salt, stored on the server beside the wrapped key.
struct KdfParams {
  std::uint64_t passes = kMinPasses;
  std::size_t memory_bytes = kMinMemoryBytes;
  std::string salt;  // crypto_pwhash_SALTBYTES raw bytes

  Json to_json() const;
  // Refuses anything malformed, another algorithm, or settings outside the bounds above.
  static Result<KdfParams> from_json(const Json& value);
};

// The bounds' minimums with a fresh random salt.
KdfParams fresh_kdf_params();

// The 32-byte key that wraps the data key, derived from the passphrase. Refuses parameters below
// the minimums (or above the maximums) rather than derive a weaker key.
Result<std::string> derive_passphrase_key(std::string_view passphrase, const KdfParams& params);

// A fresh random data key.
std::string fresh_data_key();

// Names a data key without revealing it: 16 hex digits of a keyed hash.
std::string key_id(std::string_view data_key);

// The data key sealed under `wrapping_key` (base64 of nonce and ciphertext); `purpose` ("passphrase"
// or "recovery") is bound in, so one wrapping cannot stand in for the other.
std::string wrap_data_key(std::string_view data_key, std::string_view wrapping_key, std::string_view purpose);
// The data key, or nothing when the wrapping key is wrong or the text was changed.
std::optional<std::string> unwrap_data_key(std::string_view wrapped, std::string_view wrapping_key,
                                           std::string_view purpose);

}  // namespace tovalnex::crypto
