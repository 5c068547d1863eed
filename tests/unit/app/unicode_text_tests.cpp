/*
 * Compares is_js_white_space with a rule built from ICU's character categories, over the whole
 * code point range.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "core/base/unicode_text.hpp"

namespace tovalnex {
namespace {

TEST(JsWhiteSpace, IsTheSpaceSeparatorsWithTabsLineEndsAndTheByteOrderMark) {
  // Surrogate values are included, since the function takes a bare number and must answer false
  // for them.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool expected = u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR || (c >= 0x09 && c <= 0x0D) ||
                          c == 0x2028 || c == 0x2029 || c == 0xFEFF;
    ASSERT_EQ(is_js_white_space(c), expected) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  // Unicode White_Space, but not JavaScript's.
  EXPECT_FALSE(is_js_white_space(0x85));
  EXPECT_FALSE(is_js_white_space(0x180E));
}

}  // namespace
}  // namespace tovalnex
