#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tovalnex {

// The deepest nesting a reply may have, as with serde_json.
inline constexpr int kMaxReplyDepth = 127;

// Parses JSON text. On failure the error is the reader's description of the first fault with its
// position, in the words serde_json uses: "expected value at line 1 column 1",
// "EOF while parsing an object at line 3 column 0". Columns count bytes from the line start.
Result<Json> parse_json_described(std::string_view text);

// The description alone, for text already known to be invalid.
std::string describe_json_fault(std::string_view text);

}  // namespace tovalnex
