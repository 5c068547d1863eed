#include "core/commands/crypto/note_envelope.hpp"

#include <sodium.h>

#include "core/base/json.hpp"
#include "core/commands/crypto/data_key.hpp"
#include "core/commands/crypto/sodium_text.hpp"

namespace tovalnex::crypto {
namespace {

constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeyIdChars = 16;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Zero bytes separate the parts: none of them can hold one (ids and stamps are checked text).
std::string associated_data(std::string_view key_id, const NoteBinding& binding) {
  std::string ad;
  ad.append(kEnvelopePrefix).append(kEnvelopeVersion).push_back('\0');
  ad.append(key_id).push_back('\0');
  ad.append(binding.id).push_back('\0');
  ad.append(binding.updated_at).push_back('\0');
  ad.push_back(binding.is_deleted ? '1' : '0');
  return ad;
}

std::string seal(std::string_view plain, std::string_view ad, std::string_view key, std::string& nonce) {
  nonce = random_bytes(kNonceBytes);
  std::string cipher(plain.size() + kTagBytes, '\0');
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(cipher.data()), nullptr, bytes_of(plain),
                                             plain.size(), bytes_of(ad), ad.size(), nullptr, bytes_of(nonce),
                                             bytes_of(key));
  return cipher;
}

std::optional<std::string> open(std::string_view cipher, std::string_view ad, std::string_view key,
                                std::string_view nonce) {
  if (cipher.size() < kTagBytes || nonce.size() != kNonceBytes || key.size() != kDataKeyBytes) return std::nullopt;
  std::string plain(cipher.size() - kTagBytes, '\0');
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), nullptr, nullptr,
                                                 bytes_of(cipher), cipher.size(), bytes_of(ad), ad.size(),
                                                 bytes_of(nonce), bytes_of(key)) != 0) {
    return std::nullopt;
  }
  return plain;
}

bool text_field(const Json& object, const char* name, std::string& out) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

bool looks_like_envelope(std::string_view text) { return text.starts_with(kEnvelopePrefix); }

std::string seal_note(const NoteFields& fields, std::string_view data_key, const NoteBinding& binding) {
  sodium_ready();
  Json plain = Json::object();
  plain["title"] = fields.title;
  plain["content"] = fields.content;
  plain["note_type"] = fields.note_type;
  plain["image_url"] = fields.image_url ? Json(*fields.image_url) : Json(nullptr);
  const std::string id = key_id(data_key);
  std::string nonce;
  const std::string cipher = seal(plain.dump(), associated_data(id, binding), data_key, nonce);
  std::string out(kEnvelopePrefix);
  out.append(kEnvelopeVersion).push_back(':');
  out.append(id).push_back(':');
  out.append(to_base64(nonce)).push_back(':');
  out.append(to_base64(cipher));
  return out;
}

Result<NoteFields> open_note(std::string_view envelope, std::string_view data_key, const NoteBinding& binding) {
  if (!looks_like_envelope(envelope)) return make_error("not an envelope");
  std::string_view rest = envelope.substr(kEnvelopePrefix.size());
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return make_error("truncated envelope");
    parts[i] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  parts[3] = rest;
  if (parts[0] != kEnvelopeVersion) return make_error("unknown envelope version");
  if (parts[1].size() != kKeyIdChars) return make_error("malformed key id");
  if (!sodium_ready() || parts[1] != key_id(data_key)) return make_error("sealed with another key");
  const auto nonce = from_base64(parts[2]);
  const auto cipher = from_base64(parts[3]);
  if (!nonce || !cipher) return make_error("malformed envelope");
  const auto plain = open(*cipher, associated_data(parts[1], binding), data_key, *nonce);
  if (!plain) return make_error("envelope does not open (changed, or bound to another note or version)");
  const Json parsed = Json::parse(*plain, nullptr, false);
  NoteFields fields;
  if (!parsed.is_object() || !text_field(parsed, "title", fields.title) ||
      !text_field(parsed, "content", fields.content) || !text_field(parsed, "note_type", fields.note_type)) {
    return make_error("malformed sealed note");
  }
  const auto image = parsed.find("image_url");
  if (image != parsed.end() && image->is_string()) fields.image_url = image->get<std::string>();
  return fields;
}

bool looks_like_encrypted_image(std::string_view bytes) { return bytes.starts_with(kImageMarker); }

std::string seal_image(std::string_view image, std::string_view data_key) {
  sodium_ready();
  std::string header(kImageMarker);
  header.append(key_id(data_key));
  std::string nonce;
  const std::string cipher = seal(image, header, data_key, nonce);
  return header + nonce + cipher;
}

Result<std::string> open_image(std::string_view sealed, std::string_view data_key) {
  const std::size_t header_size = kImageMarker.size() + kKeyIdChars;
  if (!looks_like_encrypted_image(sealed) || sealed.size() < header_size + kNonceBytes + kTagBytes) {
    return make_error("not an encrypted image");
  }
  const std::string_view header = sealed.substr(0, header_size);
  if (!sodium_ready() || header.substr(kImageMarker.size()) != key_id(data_key)) {
    return make_error("image sealed with another key");
  }
  auto plain =
      open(sealed.substr(header_size + kNonceBytes), header, data_key, sealed.substr(header_size, kNonceBytes));
  if (!plain) return make_error("encrypted image does not open");
  return std::move(*plain);
}

}  // namespace tovalnex::crypto
