/*
 * Recognises image data by its content, turns base64 text into bytes and checks the names of
 * stored images. The functions share no state and report bad input as an empty optional, an empty
 * view or false. decode_image_base64 checks a data: header itself, then lets base64_payload cut it
 * off.
 */
#include "server/images.hpp"

namespace tovalnex::server {

std::optional<ImageKind> sniff_image(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return ImageKind{"image/png", "png"};
  if (bytes.starts_with("\xff\xd8\xff")) return ImageKind{"image/jpeg", "jpg"};
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageKind{"image/gif", "gif"};
  // Bytes 4 to 7 hold the RIFF size and are not compared; the length test keeps substr(8, 4) from
  // throwing on short input.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return ImageKind{"image/webp", "webp"};
  }
  return std::nullopt;
}

std::string_view base64_payload(std::string_view text) {
  if (text.starts_with("data:")) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return {};
    return text.substr(comma + 1);
  }
  return text;
}

std::optional<std::string> decode_image_base64(std::string_view text) {
  if (text.starts_with("data:")) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos || text.substr(0, comma).find(";base64") == std::string_view::npos) {
      return std::nullopt;
    }
  }
  std::string_view payload = base64_payload(text);
  std::string out;
  out.reserve(payload.size() / 4 * 3 + 3);
  unsigned buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : payload) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+' || c == '-')
      value = 62;
    else if (c == '/' || c == '_')
      value = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
      continue;
    else
      return std::nullopt;
    if (padding > 0) return std::nullopt;  // data after padding
    // Bits already written out may fall off the top of the unsigned buffer. "TW" gives 19 and 22:
    // 19 * 64 + 22 = 1238 in 12 bits, and 1238 >> 4 = 77, 'M'.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Two digits leave 4 bits over and three leave 2, which are dropped; five leave 6.
  if (bits >= 6 || padding > 2) return std::nullopt;  // a lone trailing digit cannot be base64
  return out;
}

bool is_image_name(std::string_view name) {
  auto dot = name.find('.');
  // With no dot, find gives npos, which differs from 32 too, so substr(33) below stays in range.
  if (dot != 32) return false;
  for (char c : name.substr(0, 32)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::string_view ext = name.substr(33);
  return ext == "png" || ext == "jpg" || ext == "gif" || ext == "webp" || ext == kSealedImage.extension;
}

// Marker, key id, nonce and tag at the least.
bool is_sealed_image(std::string_view bytes) {
  // 8 + 16 + 24 + 16 = 64 bytes; past the marker only the length counts.
  return bytes.starts_with(kSealedImageMarker) && bytes.size() >= kSealedImageMarker.size() + 16 + 24 + 16;
}

}  // namespace tovalnex::server
