/*
 * Turns bytes into padded base64 text and back, both directions resting on one alphabet string:
 * encoding indexes it, decoding looks bytes up in a reverse table built from it at compile time.
 * Decoding runs through the groups before the last in a plain loop, then takes the last one apart
 * by itself, since padding may stand only there. The first fault found ends the call with an
 * Error, so partly decoded bytes never reach the caller.
 */
#include "core/base/base64.hpp"

#include <array>
#include <cstdint>

namespace tovalnex {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Zero is the value of 'A', so bytes outside the alphabet need a marker above 63; '=' keeps it
  // too.
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

Error invalid_symbol(unsigned char byte, std::size_t offset) {
  return make_error("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over its
  // neighbours' bits.
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // The missing low bits count as zero: the byte 'M' (77) gives the values 19 and 16, so "TQ==".
  if (rest == 1) {
    const std::uint32_t n = at(i) << 16;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t length = text.size();
  const std::size_t rem = length % 4;

  // A lone stray byte at the very end (typically a line break) is reported before anything else.
  if (rem == 1) {
    const unsigned char last = byte(length - 1);
    // A stray '=' is left to the last group's loop, which refuses it as that group's first byte.
    if (last != kPad && kDecode[last] == kInvalid) return invalid_symbol(last, length - 1);
  }

  // Every complete group except the last one, which may carry padding. In these groups '=' is
  // just another byte outside the alphabet.
  const std::size_t body = rem != 0 ? length - rem : (length >= 4 ? length - 4 : 0);
  std::string out;
  out.reserve((length / 4 + (rem > 0 ? 1 : 0)) * 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t morsel = kDecode[byte(i + k)];
      if (morsel == kInvalid) return invalid_symbol(byte(i + k), i + k);
      n = n << 6 | morsel;
    }
    out += static_cast<char>(n >> 16 & 0xFF);
    out += static_cast<char>(n >> 8 & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  // The last group: up to four bytes, symbols first, then padding.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < length; ++k) {
    const unsigned char b = byte(body + k);
    if (b == kPad) {
      // Padding can only follow at least two symbols of the group.
      if (k < 2) return invalid_symbol(b, body + k);
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    // A symbol after padding blames the first '=', not itself: "TQ=x" reports offset 2.
    if (padding > 0) return invalid_symbol(kPad, body + first_padding);
    last_symbol = b;
    const std::uint8_t morsel = kDecode[b];
    if (morsel == kInvalid) return invalid_symbol(b, body + k);
    morsels[symbols++] = morsel;
  }

  // Empty text passes these checks and decodes to an empty string.
  if (length != 0 && symbols < 2) return make_error("Invalid input length: " + std::to_string(body + symbols));
  if ((padding + symbols) % 4 != 0) return make_error("Invalid padding");

  // Two, three or four symbols carry 12, 18 or 24 bits, so 1, 2 or 3 whole bytes.
  const std::size_t tail_bytes = symbols * 6 / 8;
  std::uint32_t n = static_cast<std::uint32_t>(morsels[0]) << 26 | static_cast<std::uint32_t>(morsels[1]) << 20 |
                    static_cast<std::uint32_t>(morsels[2]) << 14 | static_cast<std::uint32_t>(morsels[3]) << 8;
  // The symbols sit at the top of the word, so whatever lies below the whole bytes must be zero.
  // In "TR==" the second symbol is 17, whose low four bits are 0001, and the text is refused.
  const std::uint32_t unused_bits = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((n & unused_bits) != 0) {
    return make_error("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                      std::to_string(body + symbols - 1) + ".");
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out += static_cast<char>(n >> 24);
    n <<= 8;
  }
  return out;
}

}  // namespace tovalnex
