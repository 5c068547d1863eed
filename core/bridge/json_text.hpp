#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace tovalnex {

// How deeply argument values may nest, the argument object included. Copying and writing JSON
// recurse once per level, so a value nested without limit would overflow the stack.
inline constexpr int kMaxArgsDepth = 128;

// Where a value first nests too deeply: the argument's key (empty when the fault is not inside a
// member of the argument object) and the reader's description, "recursion limit exceeded at line 1
// column 130".
struct NestingFault {
  std::string key;
  std::string description;
};

// Finds, without recursing, the first bracket of JSON text that opens level `max_depth` + 1.
// The text need not be valid JSON; only strings and brackets are looked at.
std::optional<NestingFault> find_excess_nesting_in_text(std::string_view text, int max_depth = kMaxArgsDepth);

// The same for a value already read.
std::optional<NestingFault> find_excess_nesting_in_value(const Json& value, int max_depth = kMaxArgsDepth);

// JSON text with every escape of a lone UTF-16 surrogate (\uD800 to \uDFFF not part of a pair)
// replaced by \uFFFD, and every ill-formed UTF-8 sequence by U+FFFD: what a JavaScript string
// that is not valid Unicode becomes. Nothing else changes.
std::string repair_unicode(std::string_view text);

}  // namespace tovalnex
