#include <gtest/gtest.h>

#include "core/commands/net/json_diagnostics.hpp"

namespace tovalnex {
namespace {

TEST(JsonDiagnosticsTest, NamesTheFaultAndItsLineAndColumn) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"<html><body>Bad gateway</body></html>", "expected value at line 1 column 1"},
      {"not json", "expected ident at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      // Columns count bytes: "é" is two.
      {"{\"é\":}", "expected value at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_described(c.text);
    EXPECT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.description) << c.text;
  }
}

TEST(JsonDiagnosticsTest, ValidTextParsesWhateverItsType) {
  for (const std::string text : {"{\"a\":[1,{\"b\":null}]}", "[]", "42", "\"x\"", " true ", "\"\\ud83d\\ude00\""}) {
    auto parsed = parse_json_described(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, Json::parse(text));
  }
}

TEST(JsonDiagnosticsTest, NestingIsLimitedBeforeTheValueIsBuilt) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const auto deepest = parse_json_described(nested(127));
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  for (std::size_t levels : {128, 100000}) {
    const auto parsed = parse_json_described(nested(levels));
    EXPECT_FALSE(parsed.ok()) << levels;
    EXPECT_EQ(parsed.error(), "recursion limit exceeded at line 1 column 128") << levels;
  }
}

TEST(JsonDiagnosticsTest, NumbersBeyondADoubleAreOutOfRange) {
  auto parsed = parse_json_described("[1e999]");
  EXPECT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "number out of range");
}

}  // namespace
}  // namespace tovalnex
