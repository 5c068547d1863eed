#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovalnex::server {

struct ImageKind {
  const char* media_type;
  const char* extension;
};

// The image type told by the first bytes (PNG, JPEG, GIF, WebP); nothing for anything else.
std::optional<ImageKind> sniff_image(std::string_view bytes);

// What an encrypted account's device uploads: the scheme's marker, then bytes no one else can
// read. Taken from such accounts only, instead of an image.
inline constexpr std::string_view kSealedImageMarker = "TVXIMG1\n";
inline constexpr ImageKind kSealedImage{"application/octet-stream", "tvx"};
bool is_sealed_image(std::string_view bytes);

// The payload of a data: URL ("data:image/png;base64,AAAA") or bare base64. Standard or URL-safe
// alphabet, padding optional, ASCII white space ignored; nothing when it is not base64.
std::optional<std::string> decode_image_base64(std::string_view text);

// The base64 text inside `text`: after the first comma of a data: URL, otherwise all of it.
std::string_view base64_payload(std::string_view text);

// Whether `name` has the shape of a stored image's name (32 hex digits, a dot, a known extension),
// checked before the name reaches the file system.
bool is_image_name(std::string_view name);

}  // namespace tovalnex::server
