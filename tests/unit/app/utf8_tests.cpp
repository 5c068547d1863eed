#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Windows paths and system messages are UTF-16.
TEST(Utf8Test, Utf16ConvertsBothWaysAndReplacesWhatCannotBeConverted) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  for (const auto& c : std::vector<Case>{
           {u"", ""},
           {u"Ghi chú đã lưu", "Ghi chú đã lưu"},
           {u"Tiếng Việt \U0001F4DD 漢", "Tiếng Việt \xF0\x9F\x93\x9D 漢"},
       }) {
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
  }
  // Unpaired surrogates (a Windows file name may hold them), each one replaced, the rest kept.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD83D), u'b'}), "a" + fffd + "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC9D), char16_t(0xD83D)}), fffd + fffd);
  // Ill-formed UTF-8 is replaced as to_valid_utf8 does, never thrown on.
  EXPECT_EQ(utf8_to_utf16("a\xFF\xE1\xBA"
                          "b"),
            u"a\uFFFD\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

TEST(Utf8Test, PathsRoundTripThroughText) {
  for (const std::string& text : {std::string("notes_trần_thị_b.json"), std::string("Ảnh \xF0\x9F\x93\x9D/2025")}) {
    EXPECT_EQ(path_to_text(path_from_text(text)), text);
  }
  EXPECT_EQ(path_to_text(path_from_text("a\xFF")), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tovalnex
