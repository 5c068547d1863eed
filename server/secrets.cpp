/*
 * Makes lowercase hex from random bytes, for session tokens and image names, and from a SHA-256
 * digest, the form in which a token is looked up.
 */
#include "server/secrets.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace tovalnex::server {
namespace {

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first: byte 0x0a becomes "0a", so leading zeros stay and the length is fixed.
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // Any result but 1 means the buffer must not be used.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return make_error("the system's random source failed");
  }
  return to_hex(buffer.data(), buffer.size());
}

Result<std::string> new_session_token() { return random_hex(32); }

std::string token_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Sets `size` to 32, the part of the larger buffer that becomes hex.
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return to_hex(digest, size);
}

}  // namespace tovalnex::server
