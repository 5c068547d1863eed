#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tovalnex::crypto {

// "tvx-e2ee:1:KEYID:NONCE:CIPHERTEXT" (nonce and ciphertext in base64): what an encrypted account
// sends as a note's content.
inline constexpr std::string_view kEnvelopePrefix = "tvx-e2ee:";
inline constexpr std::string_view kEnvelopeVersion = "1";
// An encrypted image starts with this, then the key id (16 hex digits), the nonce, the ciphertext.
inline constexpr std::string_view kImageMarker = "TVXIMG1\n";

// The note's words, sealed.
struct NoteFields {
  std::string title;
  std::string content;
  std::string note_type;
  std::optional<std::string> image_url;

  friend bool operator==(const NoteFields&, const NoteFields&) = default;
};

// What the server must be able to read, bound to the ciphertext: it cannot give one note's words
// to another id, to another version, or bring a deleted note back. `updated_at` is the second the
// server orders by, as "YYYY-MM-DD HH:MM:SS".
struct NoteBinding {
  std::string_view id;
  std::string_view updated_at;
  bool is_deleted = false;
};

bool looks_like_envelope(std::string_view text);

std::string seal_note(const NoteFields& fields, std::string_view data_key, const NoteBinding& binding);
// Fails (with a short reason for the log) on another scheme or version, another key, a truncated
// or changed envelope, or a binding other than the sealed one.
Result<NoteFields> open_note(std::string_view envelope, std::string_view data_key, const NoteBinding& binding);

bool looks_like_encrypted_image(std::string_view bytes);
std::string seal_image(std::string_view image, std::string_view data_key);
Result<std::string> open_image(std::string_view sealed, std::string_view data_key);

}  // namespace tovalnex::crypto
