#include <gtest/gtest.h>

#include "core/base/utf8.hpp"

namespace tovalnex {
namespace {

TEST(Utf8Test, IllFormedSequencesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"Trần Thị B", "Trần Thị B"},
           {"a\xFF"
            "b",
            "a" + fffd + "b"},
           // A truncated three-byte sequence is one maximal subpart: one replacement.
           {"\xE1\xBA", fffd},
           {"\xE1\xBA"
            "x",
            fffd + "x"},
           // Surrogates encoded in UTF-8 and overlong forms are ill-formed byte by byte.
           {"\xED\xA0\x80", fffd + fffd + fffd},
           {"\xC0\xAF", fffd + fffd},
           {"\xF0\x9F\x93\x9D", "\xF0\x9F\x93\x9D"},
       }) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace tovalnex
