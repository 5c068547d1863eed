/*
 * Makes the data key, names it, and wraps it so that it can be stored outside the device. A
 * passphrase and a KdfParams go through derive_passphrase_key to give a wrapping key, which
 * wrap_data_key uses to seal the data key and unwrap_data_key uses to open it again. to_json and
 * from_json carry the settings to and from the server, so the same passphrase gives the same key
 * later. Nothing is kept between calls, and each function that uses libsodium calls sodium_ready
 * first.
 */
#include "core/commands/crypto/data_key.hpp"

#include <sodium.h>

#include "core/commands/crypto/sodium_text.hpp"

namespace tovalnex::crypto {
namespace {

constexpr const char* kAlgorithm = "argon2id13";
// The key of the hash in key_id. A different text changes every id, and open_note would then
// refuse existing envelopes as sealed with another key.
constexpr const char* kKeyIdContext = "tovalnex key id v1";
// Start of the associated data of a wrapping, e.g. "tovalnex data key v1:recovery". Wrapped keys
// already stored open only while it stays the same.
constexpr const char* kWrapAd = "tovalnex data key v1:";

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A negative number is refused before the cast, where -1 would turn into 2^64 - 1. Fractions give
// nothing too, even 3.0.
std::optional<std::uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

Json KdfParams::to_json() const {
  Json out = Json::object();
  out["alg"] = kAlgorithm;
  out["passes"] = passes;
  out["memory"] = memory_bytes;
  out["salt"] = to_base64(salt);
  return out;
}

Result<KdfParams> KdfParams::from_json(const Json& value) {
  const auto bad = make_error("Tham số dẫn xuất khóa trên máy chủ không hợp lệ");
  if (!value.is_object()) return bad;
  const auto alg = value.find("alg");
  const auto passes = value.find("passes");
  const auto memory = value.find("memory");
  const auto salt = value.find("salt");
  if (alg == value.end() || passes == value.end() || memory == value.end() || salt == value.end()) return bad;
  const auto passes_value = non_negative(*passes);
  const auto memory_value = non_negative(*memory);
  if (!alg->is_string() || *alg != kAlgorithm || !passes_value || !memory_value || !salt->is_string()) return bad;
  KdfParams params;
  params.passes = *passes_value;
  // The minimums come first, so 2 passes with too much memory is reported as weak, not as
  // malformed.
  if (params.passes < kMinPasses || *memory_value < kMinMemoryBytes) return make_error(kWeakKdf);
  if (params.passes > kMaxPasses || *memory_value > kMaxMemoryBytes) return bad;
  // Narrowed only after the range check: with a 32-bit size_t, 4 GiB + 64 MiB would otherwise wrap
  // to an acceptable 64 MiB.
  params.memory_bytes = static_cast<std::size_t>(*memory_value);
  auto raw_salt = from_base64(salt->get_ref<const std::string&>());
  // The length must match exactly, as crypto_pwhash takes the salt without a length.
  if (!raw_salt || raw_salt->size() != crypto_pwhash_SALTBYTES) return bad;
  params.salt = std::move(*raw_salt);
  return params;
}

KdfParams fresh_kdf_params() {
  sodium_ready();
  KdfParams params;
  params.salt = random_bytes(crypto_pwhash_SALTBYTES);
  return params;
}

Result<std::string> derive_passphrase_key(std::string_view passphrase, const KdfParams& params) {
  if (!sodium_ready()) return make_error("Không khởi động được thư viện mã hóa");
  // Checked here as well as in from_json, because a KdfParams can also be filled in by hand.
  if (params.passes < kMinPasses || params.memory_bytes < kMinMemoryBytes) return make_error(kWeakKdf);
  if (params.passes > kMaxPasses || params.memory_bytes > kMaxMemoryBytes ||
      params.salt.size() != crypto_pwhash_SALTBYTES) {
    return make_error("Tham số dẫn xuất khóa không hợp lệ");
  }
  std::string key(kDataKeyBytes, '\0');
  if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.data()), key.size(), passphrase.data(), passphrase.size(),
                    bytes_of(params.salt), params.passes, params.memory_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return make_error("Không đủ bộ nhớ để dẫn xuất khóa từ cụm mật khẩu");
  }
  return key;
}

std::string fresh_data_key() {
  sodium_ready();
  return random_bytes(kDataKeyBytes);
}

// Eight bytes of hash give the 16 digits that note_envelope.cpp expects as kKeyIdChars; the two
// must change together.
std::string key_id(std::string_view data_key) {
  sodium_ready();
  return to_hex(short_hash(data_key, kKeyIdContext, 8));
}

// The sealed bytes are nonce (24), ciphertext (32) and tag (16), 72 in all or 96 characters of
// base64. The cipher reads 32 bytes of wrapping key, the length that derive_passphrase_key and
// recovery_wrapping_key return.
std::string wrap_data_key(std::string_view data_key, std::string_view wrapping_key, std::string_view purpose) {
  sodium_ready();
  const std::string ad = std::string(kWrapAd) + std::string(purpose);
  std::string sealed = random_bytes(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  sealed.resize(sealed.size() + data_key.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  // Taken after the resize, which may move the buffer and leave an earlier pointer dangling.
  auto* cipher = reinterpret_cast<unsigned char*>(sealed.data()) + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  crypto_aead_xchacha20poly1305_ietf_encrypt(cipher, nullptr, bytes_of(data_key), data_key.size(), bytes_of(ad),
                                             ad.size(), nullptr, bytes_of(sealed), bytes_of(wrapping_key));
  return to_base64(sealed);
}

std::optional<std::string> unwrap_data_key(std::string_view wrapped, std::string_view wrapping_key,
                                           std::string_view purpose) {
  // The cipher takes the key without a length, so a short one must be stopped here.
  if (!sodium_ready() || wrapping_key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return std::nullopt;
  const auto sealed = from_base64(wrapped);
  constexpr std::size_t kSealedBytes =
      crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + kDataKeyBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Exactly 72 bytes, so that decryption writes exactly the 32 that `key` has room for.
  if (!sealed || sealed->size() != kSealedBytes) return std::nullopt;
  const std::string ad = std::string(kWrapAd) + std::string(purpose);
  std::string key(kDataKeyBytes, '\0');
  const auto* cipher = bytes_of(*sealed) + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  // A wrong key, another purpose and altered text all fail the same tag check, so the caller
  // cannot tell them apart.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(key.data()), nullptr, nullptr, cipher,
                                                 sealed->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                                                 bytes_of(ad), ad.size(), bytes_of(*sealed),
                                                 bytes_of(wrapping_key)) != 0) {
    return std::nullopt;
  }
  return key;
}

}  // namespace tovalnex::crypto
