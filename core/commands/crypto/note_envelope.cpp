/*
 * Seals notes into text envelopes and images into binary blobs under the data key, and opens them
 * again. A note's fields are packed into one string, encrypted together with its binding as
 * associated data, and joined to the key id and nonce; opening takes the same steps backwards and
 * stops at the first mismatch. Images skip the packing and have only their header as associated
 * data, so they are not tied to a note. Both go through the same seal and open helpers, and both
 * compare the key id before decrypting.
 */
#include "core/commands/crypto/note_envelope.hpp"

#include <sodium.h>

#include <cstdint>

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
  // For a live note the result reads "tvx-e2ee:1", zero, key id, zero, note id, zero, stamp, zero,
  // "0". Without the zeros, id "a" with stamp "12" and id "a1" with stamp "2" would give the same
  // bytes. Sealing and opening must build this identically, or nothing opens.
  std::string ad;
  ad.append(kEnvelopePrefix).append(kEnvelopeVersion).push_back('\0');
  ad.append(key_id).push_back('\0');
  ad.append(binding.id).push_back('\0');
  ad.append(binding.updated_at).push_back('\0');
  ad.push_back(binding.is_deleted ? '1' : '0');
  return ad;
}

// Hands back the nonce through `nonce`, since opening needs it. It is drawn anew on each call
// because a nonce must not be used twice with one key; sealing the same note twice therefore gives
// different text.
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
  // Below 16 bytes the subtraction on the next line would wrap to a huge size. Nonce and key are
  // passed to the cipher without a length, so theirs are checked here.
  if (cipher.size() < kTagBytes || nonce.size() != kNonceBytes || key.size() != kDataKeyBytes) return std::nullopt;
  std::string plain(cipher.size() - kTagBytes, '\0');
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), nullptr, nullptr,
                                                 bytes_of(cipher), cipher.size(), bytes_of(ad), ad.size(),
                                                 bytes_of(nonce), bytes_of(key)) != 0) {
    return std::nullopt;
  }
  return plain;
}

// The sealed words: each field its length (4 bytes, big-endian) and its bytes; the image address
// after a byte that says whether there is one. Cheaper to write and read than JSON, which a pull
// of thousands of notes would parse note by note.
void append_field(std::string& out, std::string_view field) {
  const auto size = static_cast<std::uint32_t>(field.size());
  // Highest byte first: a length of 300 is written as 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFFU));
  out.append(field);
}

// Moves `rest` past the field it read, so calls in a row read fields in the order they were
// written. On failure `out` is untouched, but `rest` may already be past the length.
bool take_field(std::string_view& rest, std::string& out) {
  if (rest.size() < 4) return false;
  std::uint32_t size = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bits.
  for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(rest[static_cast<std::size_t>(i)]);
  rest.remove_prefix(4);
  // The length comes from the data, so it is compared with what is left before anything is copied.
  if (rest.size() < size) return false;
  out.assign(rest.substr(0, size));
  rest.remove_prefix(size);
  return true;
}

}  // namespace

bool looks_like_envelope(std::string_view text) { return text.starts_with(kEnvelopePrefix); }

std::string seal_note(const NoteFields& fields, std::string_view data_key, const NoteBinding& binding) {
  sodium_ready();
  std::string plain;
  // The lengths and the image byte take 13 of the extra 32; a long image address just makes the
  // string grow.
  plain.reserve(fields.title.size() + fields.content.size() + fields.note_type.size() + 32);
  append_field(plain, fields.title);
  append_field(plain, fields.content);
  append_field(plain, fields.note_type);
  // Keeps "no image" apart from an empty address: the first is a single 0 byte, the second a 1
  // followed by a zero length.
  plain.push_back(fields.image_url ? '\1' : '\0');
  if (fields.image_url) append_field(plain, *fields.image_url);
  const std::string id = key_id(data_key);
  std::string nonce;
  // Must run before the envelope is put together, as this call fills in `nonce`.
  const std::string cipher = seal(plain, associated_data(id, binding), data_key, nonce);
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
  // Three colons split off version, key id and nonce, and the remainder is the ciphertext. Hex and
  // base64 contain no colon, so the split is unambiguous.
  for (int i = 0; i < 3; ++i) {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return make_error("truncated envelope");
    parts[i] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  parts[3] = rest;
  if (parts[0] != kEnvelopeVersion) return make_error("unknown envelope version");
  if (parts[1].size() != kKeyIdChars) return make_error("malformed key id");
  // Checked before decrypting, so that a note under another key gets its own error instead of the
  // general failure below.
  if (!sodium_ready() || parts[1] != key_id(data_key)) return make_error("sealed with another key");
  const auto nonce = from_base64(parts[2]);
  const auto cipher = from_base64(parts[3]);
  if (!nonce || !cipher) return make_error("malformed envelope");
  const auto plain = open(*cipher, associated_data(parts[1], binding), data_key, *nonce);
  if (!plain) return make_error("envelope does not open (changed, or bound to another note or version)");
  std::string_view words = *plain;
  NoteFields fields;
  // Same order as in seal_note. The last condition makes sure the image byte is there before
  // front() reads it.
  const bool read = take_field(words, fields.title) && take_field(words, fields.content) &&
                    take_field(words, fields.note_type) && !words.empty();
  if (!read) return make_error("malformed sealed note");
  const char has_image = words.front();
  words.remove_prefix(1);
  if (has_image == '\1') {
    if (!take_field(words, fields.image_url.emplace())) return make_error("malformed sealed note");
  } else if (has_image != '\0') {
    return make_error("malformed sealed note");
  }
  // Leftover bytes mean the text was not packed by seal_note's layout.
  if (!words.empty()) return make_error("malformed sealed note");
  return fields;
}

bool looks_like_encrypted_image(std::string_view bytes) { return bytes.starts_with(kImageMarker); }

// The result is raw bytes, not base64: marker (8), key id (16), nonce (24), ciphertext and tag
// (16), so a 100-byte image becomes 164. The marker and key id stay readable but are
// authenticated.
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
  // The shortest valid input is 64 bytes, an empty image. The check also keeps the substr calls
  // below in range.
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
