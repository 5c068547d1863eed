/*
 * Screens text before it is used as an account name or written to a log. Both public functions
 * walk the bytes with one decoder and put each code point to the same character test, so they
 * agree on what is refused. The name check stops at the first problem and returns its reason,
 * while the log filter replaces and carries on.
 */
#include "server/plain_text.hpp"

#include "core/base/utf8.hpp"

namespace tovalnex::server {
namespace {

constexpr char32_t kIllFormed = 0xFFFFFFFF;

// The code point at `at`, advancing past it; an ill-formed sequence yields kIllFormed and advances
// one byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t need = 0;
  char32_t value = 0;
  // Bounds for the second byte only, narrowed below to refuse overlong forms and values past
  // U+10FFFF: E0 9F is refused because E0 needs at least A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    ++at;
    return kIllFormed;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= text.size()) {
      ++at;
      return kIllFormed;
    }
    const unsigned char c = byte(at + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
      ++at;
      return kIllFormed;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (c & 0x3F);
  }
  at += need + 1;
  return value;
}

bool is_unsafe(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // C0, DEL, C1
         c == 0x2028 || c == 0x2029 ||            // line and paragraph separators
         c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF;  // zero-width and bidirectional marks
}

}  // namespace

std::optional<std::string> account_name_problem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kMaxAccountNameBytes) {
    return "the name is longer than " + std::to_string(kMaxAccountNameBytes) + " bytes";
  }
  // Must precede the loop: is_unsafe() is false for kIllFormed, so the loop alone would accept
  // broken bytes.
  if (!is_valid_utf8(name)) return "the name is not valid UTF-8";
  for (std::size_t at = 0; at < name.size();) {
    if (is_unsafe(next_code_point(name, at))) {
      return "the name holds a control, separator or invisible character (only printable text is allowed)";
    }
  }
  if (name.front() == ' ' || name.back() == ' ') return "the name begins or ends with a space";
  return std::nullopt;
}

std::string loggable(std::string_view text) {
  std::string out;
  // Enough for the whole result: each step consumes at least one byte and writes no more than it
  // consumed.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    if (c == kIllFormed || is_unsafe(c)) {
      out += '?';
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

}  // namespace tovalnex::server
