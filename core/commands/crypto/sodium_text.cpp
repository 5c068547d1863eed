#include "core/commands/crypto/sodium_text.hpp"

#include <sodium.h>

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

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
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
