#include "core/commands/crypto/sodium_text.hpp"

#include <sodium.h>

#include "core/base/base64.hpp"

namespace tovalnex::crypto {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0) randombytes_buf(out.data(), count);
  return out;
}

// Through the base layer's table decoder: libsodium's constant-time one costs more than the
// cipher itself on a pull of thousands of envelopes; what it decodes here is ciphertext, or a key
// read back from this machine's own credential store, where its timing tells no one anything.
std::string to_base64(std::string_view bytes) { return base64_encode(bytes); }

std::optional<std::string> from_base64(std::string_view text) {
  auto decoded = base64_decode(text);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

std::string to_hex(std::string_view bytes) {
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  hex.pop_back();  // the terminating zero
  return hex;
}

std::string short_hash(std::string_view bytes, std::string_view context, std::size_t length) {
  std::string out(length, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     reinterpret_cast<const unsigned char*>(context.data()), context.size());
  return out;
}

}  // namespace tovalnex::crypto
