#include "core/base/utf8.hpp"

namespace tovalnex {
namespace {

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed; `consumed` then holds the
// length of the maximal subpart to replace with a single U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char c = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return 0;
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(bytes, i, consumed);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(bytes, i, consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string valid_utf8(std::string text) { return is_valid_utf8(text) ? std::move(text) : to_valid_utf8(text); }

std::string path_to_text(const std::filesystem::path& path) {
#ifdef _WIN32
  // Unpaired surrogates cannot be converted: fall back to a lossy conversion.
  try {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
  } catch (...) {
    std::string out;
    for (wchar_t c : path.native()) out += (c < 0x80) ? static_cast<char>(c) : '?';
    return out;
  }
#else
  return to_valid_utf8(path.native());
#endif
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tovalnex
