#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/base64.hpp"

namespace tovalnex {
namespace {

TEST(Base64Test, EncodesWithPaddingAndNoLineBreaks) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
  // Long input stays on one line.
  EXPECT_EQ(base64_encode(std::string(300, 'x')).find('\n'), std::string::npos);
}

TEST(Base64Test, EveryByteValueAndLengthRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 255u, 256u}) {
    const std::string bytes = all.substr(0, length);
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.ok()) << length << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << length;
  }
}

TEST(Base64Test, DecodesCanonicalInput) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"/w==", "\xFF"},
      {"Zm9vYmFy", "foobar"},
      {"SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

TEST(Base64Test, RejectsFaultsWithTheDecoderTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // 40 valid symbols, so that faults land in the bulk groups as well as in the last one.
  const std::string long_prefix(40, 'A');
  const std::vector<Case> cases = {
      // Missing or incomplete padding.
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QUJDQQ", "Invalid padding"},
      // A last group of one symbol cannot hold a byte; the number is where it ends.
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      // Non-zero bits the last symbol cannot carry into a byte.
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QUJDQR==", "Invalid last symbol 82, offset 5."},
      // '=' out of place is a symbol outside the alphabet.
      {"====", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"QUJDQQ===", "Invalid symbol 61, offset 6."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      // Bytes outside the alphabet: white space, URL-safe symbols, non-ASCII.
      {"QUI\n", "Invalid symbol 10, offset 3."},
      {"QU I=", "Invalid symbol 32, offset 2."},
      {"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
      {"QUJD\r\nQUJD", "Invalid symbol 13, offset 4."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
      {"QUJ\xC3\xA9", "Invalid symbol 169, offset 4."},
      {long_prefix + "QU*D", "Invalid symbol 42, offset 42."},
      {"AAAAAAAA*" + long_prefix + "QQ==", "Invalid symbol 42, offset 8."},
      // A stray byte after the last complete group is reported before earlier faults.
      {"Q?QQ?", "Invalid symbol 63, offset 4."},
      // Padding inside the data followed by more data.
      {"QQ==\r\n", "Invalid symbol 61, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text << " decoded";
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tovalnex
