/*
 * Checks the nesting of argument JSON and mends its Unicode without recursing. Both depth checks
 * count the outermost container as level 1 and stop at the first one they meet past the limit,
 * naming the top-level member it sits in. The text check keeps that member as a raw slice and
 * decodes it, through repair_unicode, only when there is a fault to report.
 */
#include "core/bridge/json_text.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "core/base/utf8.hpp"

namespace tovalnex {
namespace {

std::string recursion_limit_text(std::size_t line, std::size_t column) {
  return "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `i` (pointing at the backslash), or -1.
int escaped_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The key as text for the rejection, which must be valid UTF-8 whatever was sent.
std::string decode_key(std::string_view raw) {
  Json key = Json::parse(repair_unicode("\"" + std::string(raw) + "\""), nullptr, false);
  return key.is_string() ? key.get<std::string>() : to_valid_utf8(raw);
}

// The index of the quote that closes the string starting at `start`, or the text's size. Most of
// a large argument is string content: memchr skips it far faster than a byte loop.
std::size_t string_end(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size()) {
    const void* found = std::memchr(text.data() + i, '"', text.size() - i);
    if (found == nullptr) return text.size();
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    // An odd run of backslashes escapes the quote, an even run is only escaped backslashes: \"
    // goes on, \\" ends the string. The count stops at start so that it never leaves the string.
    std::size_t backslashes = 0;
    while (quote - backslashes > start && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    i = quote + 1;
  }
  return text.size();
}

}  // namespace

std::optional<NestingFault> find_excess_nesting_in_text(std::string_view text, int max_depth) {
  int depth = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  bool object_at_top = false;
  bool expect_key = false;
  std::string_view key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      i = string_end(text, start);
      if (depth == 1 && object_at_top && expect_key) {
        key = text.substr(start, std::min(i, text.size()) - start);
        expect_key = false;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        // With max_depth 2, {"a":[[ fails at its second [, index 6: key a, column 7. Columns count
        // bytes from 1.
        return NestingFault{depth > 1 && object_at_top ? decode_key(key) : std::string(),
                            recursion_limit_text(line, i - line_start + 1)};
      }
      if (depth == 1) {
        object_at_top = c == '{';
        expect_key = object_at_top;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1) {
      // Only a comma directly inside the outer object brings the next key; strings after the colon
      // are values and leave key alone.
      expect_key = object_at_top;
    } else if (c == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::nullopt;
}

std::optional<NestingFault> find_excess_nesting_in_value(const Json& value, int max_depth) {
  // Depth first with a stack of our own; the member of the argument object is carried along.
  struct Pending {
    const Json* value;
    int depth;
    const std::string* key;
  };
  std::vector<Pending> stack{{&value, 1, nullptr}};
  while (!stack.empty()) {
    // Last in, first out: of several members nested too deeply, the last one is named.
    const Pending next = stack.back();
    stack.pop_back();
    // Scalars are dropped before the depth test, so a number inside the deepest permitted array is
    // no fault.
    if (!next.value->is_structured()) continue;
    if (next.depth > max_depth) {
      return NestingFault{next.key != nullptr ? *next.key : std::string(),
                          "recursion limit exceeded (more than " + std::to_string(max_depth) + " levels)"};
    }
    for (auto it = next.value->begin(); it != next.value->end(); ++it) {
      const std::string* key = next.key;
      if (next.depth == 1 && next.value->is_object()) key = &it.key();
      stack.push_back({&*it, next.depth + 1, key});
    }
  }
  return std::nullopt;
}

std::string repair_unicode(std::string_view input) {
  const std::string valid = valid_utf8(std::string(input));
  const std::string_view text = valid;
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    const int unit = escaped_unit(text, i);
    if (unit < 0) {
      // Any other escape is kept as it is, with the character it escapes.
      out += c;
      if (i + 1 < text.size()) out += text[++i];
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text.substr(i, 6));
      i += 5;
    }
  }
  return out;
}

}  // namespace tovalnex
