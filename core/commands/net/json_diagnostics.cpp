/*
 * Turns JSON text into a value, or into a sentence naming its first fault and where it lies.
 * parse_json_described checks nesting, then lets nlohmann parse, and on refusal has
 * describe_json_fault scan the same text again. That scan is a recursive descent over one shared
 * cursor and depth count, building no value. A failing step stores its fault text and the failure
 * goes straight up through the callers, so the first fault met is the one reported.
 */
#include "core/commands/net/json_diagnostics.hpp"

#include <algorithm>

#include "core/bridge/json_text.hpp"

namespace tovalnex {
namespace {

// Re-reads invalid JSON the way serde_json does, to name its first fault and where it lies.
// nlohmann's reader decides validity; this only phrases the fault.
class FaultFinder {
 public:
  explicit FaultFinder(std::string_view text) : text_(text) {}

  std::optional<std::string> find() {
    if (!value()) return fault_;
    if (skip_whitespace()) return at_peek("trailing characters");
    return std::nullopt;
  }

 private:
  // enter() refuses once the count reaches this value, so with kMaxReplyDepth at 127 the 127th
  // nested bracket passes and the 128th fails.
  static constexpr int kMaxDepth = kMaxReplyDepth + 1;

  // serde_json reports some faults at the character just consumed and others at the one after it.
  std::string position_text(std::size_t index) const {
    index = std::min(index, text_.size());
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  // Returns false in every case, so a caller can store the fault and leave in one return
  // statement.
  bool fail(std::string message, std::size_t index) {
    fault_ = std::move(message) + position_text(index);
    return false;
  }
  std::string at_peek(const std::string& message) const { return message + position_text(pos_ + 1); }
  // For a character looked at but not consumed: on the first line its column, counted from 1, is
  // pos_ + 1.
  bool fail_at_peek(const std::string& message) { return fail(message, pos_ + 1); }
  // For a character already consumed: the cursor stands behind it, so pos_ itself is its column on
  // the first line.
  bool fail_here(const std::string& message) { return fail(message, pos_); }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Skips blanks; true when a character follows.
  bool skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++pos_;
    return !at_end();
  }

  // On success the cursor stands just past the value. Brackets are left for enter() and a leading
  // digit for number() to consume; the other openers are consumed here.
  bool value() {
    if (!skip_whitespace()) return fail_at_peek("EOF while parsing a value");
    switch (peek()) {
      case 'n': ++pos_; return ident("ull");
      case 't': ++pos_; return ident("rue");
      case 'f': ++pos_; return ident("alse");
      case '-': ++pos_; return number();
      case '"': ++pos_; return string();
      case '[': return list();
      case '{': return object();
      default:
        if (peek() >= '0' && peek() <= '9') return number();
        return fail_at_peek("expected value");
    }
  }

  // Takes the letters after the first, which value() consumed. "nul" ends early with the EOF
  // fault, while "nuxl" gives "expected ident" at column 3, the x being consumed before it is
  // compared.
  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (text_[pos_++] != expected) return fail_here("expected ident");
    }
    return true;
  }

  bool digit_at_peek() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  bool number() {
    if (at_end()) return fail_here("EOF while parsing a value");
    const char first = text_[pos_++];
    if (first == '0') {
      // JSON allows no digit after a leading zero: "01" fails at column 2.
      if (digit_at_peek()) return fail_at_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (digit_at_peek()) ++pos_;
    } else {
      return fail_here("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digit_at_peek()) return fail_at_peek(at_end() ? "EOF while parsing a value" : "invalid number");
      while (digit_at_peek()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!digit_at_peek()) {
        // Steps over the offending character so that fail_here points at it: "1ex" fails at column
        // 3.
        ++pos_;
        return fail_here("invalid number");
      }
      while (digit_at_peek()) ++pos_;
    }
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<unsigned> hex_escape() {
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      fail_here("EOF while parsing a string");
      return std::nullopt;
    }
    unsigned code = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[pos_ + i]);
      valid = valid && digit >= 0;
      code = code * 16 + static_cast<unsigned>(std::max(digit, 0));
    }
    pos_ += 4;
    if (!valid) {
      fail_here("invalid escape");
      return std::nullopt;
    }
    return code;
  }

  bool escape() {
    if (at_end()) return fail_here("EOF while parsing a string");
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': return true;
      case 'u': {
        auto first = hex_escape();
        if (!first) return false;
        if (*first >= 0xDC00 && *first <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (*first < 0xD800 || *first > 0xDBFF) return true;
        for (char expected : {'\\', 'u'}) {
          if (at_end()) return fail_here("EOF while parsing a string");
          if (text_[pos_++] != expected) return fail_here("unexpected end of hex escape");
        }
        auto second = hex_escape();
        if (!second) return false;
        if (*second < 0xDC00 || *second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        return true;
      }
      default: return fail_here("invalid escape");
    }
  }

  bool string() {
    for (;;) {
      if (at_end()) return fail_here("EOF while parsing a string");
      // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and pass for
      // control characters below.
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
    }
  }

  bool enter() {
    // The bracket is not consumed yet, so the fault points at it: 128 opening brackets in a row
    // fail at column 128.
    if (++depth_ >= kMaxDepth) return fail_at_peek("recursion limit exceeded");
    ++pos_;
    return true;
  }

  bool list() {
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      if (!skip_whitespace()) return fail_at_peek("EOF while parsing a list");
      if (peek() == ']') break;
      if (!first) {
        if (peek() != ',') return fail_at_peek("expected `,` or `]`");
        ++pos_;
        if (!skip_whitespace()) return fail_at_peek("EOF while parsing a value");
        // Checked here because the next round would take the bracket for a normal end: "[1,]"
        // fails at column 4.
        if (peek() == ']') return fail_at_peek("trailing comma");
      }
      first = false;
      if (!value()) return false;
    }
    ++pos_;
    --depth_;
    return true;
  }

  // Follows the same comma rules as list(), with a quoted key and a colon before each value: {"a"
  // 1} gives "expected `:`" at column 6.
  bool object() {
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      if (!skip_whitespace()) return fail_at_peek("EOF while parsing an object");
      if (peek() == '}') break;
      if (!first) {
        if (peek() != ',') return fail_at_peek("expected `,` or `}`");
        ++pos_;
        if (!skip_whitespace()) return fail_at_peek("EOF while parsing a value");
        if (peek() == '}') return fail_at_peek("trailing comma");
      }
      first = false;
      if (peek() != '"') return fail_at_peek("key must be a string");
      ++pos_;
      if (!string()) return false;
      if (!skip_whitespace()) return fail_at_peek("EOF while parsing an object");
      if (peek() != ':') return fail_at_peek("expected `:`");
      ++pos_;
      if (!value()) return false;
    }
    ++pos_;
    --depth_;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string fault_;
};

}  // namespace

std::string describe_json_fault(std::string_view text) {
  if (auto fault = FaultFinder(text).find()) return *fault;
  // Structurally sound but still refused by the reader: a number beyond the range of a double.
  return "number out of range";
}

Result<Json> parse_json_described(std::string_view text) {
  // Refused as serde_json refuses it, and before the value exists: copying or writing a value
  // nested without limit would overflow the stack.
  if (find_excess_nesting_in_text(text, kMaxReplyDepth)) return make_error(describe_json_fault(text));
  // The last argument turns exceptions off; bad text comes back as a discarded value instead.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return make_error(describe_json_fault(text));
  return value;
}

}  // namespace tovalnex
