#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tovalnex {

// RFC 4648 base64, standard alphabet, always padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict RFC 4648 base64 decoding: standard alphabet, canonical padding required, non-zero
// trailing bits rejected, no white space or line breaks anywhere. The error is a bare
// description with byte offsets into `text`:
//   "Invalid symbol 61, offset 2."   a byte outside the alphabet, or '=' out of place
//   "Invalid input length: 5"        the last group holds a single symbol
//   "Invalid last symbol 82, offset 1."   the last symbol carries non-zero trailing bits
//   "Invalid padding"                padding missing or not canonical
// When several faults are present, the checks run in a fixed order (a lone stray last byte first,
// then the groups from the start, then length, padding and trailing bits), so each input always
// gets the same text.
Result<std::string> base64_decode(std::string_view text);

}  // namespace tovalnex
