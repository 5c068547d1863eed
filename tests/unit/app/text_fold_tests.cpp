#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/text_fold.hpp"

namespace tovalnex {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string utf8_of(char32_t c) {
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
  return out;
}

// What ICU's own calls make of a whole string: the reference the tables must agree with.
std::string icu_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string icu_fold(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString lower(static_cast<UChar32>(c));
  lower.toLower(icu::Locale::getRoot());
  const icu::UnicodeString decomposed = icu::Normalizer2::getNFDInstance(status)->normalize(lower, status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string out;
  for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
    const UChar32 part = decomposed.char32At(i);
    if (u_charType(part) == U_NON_SPACING_MARK) continue;
    out += part == 0x0111 ? std::string("d") : part == 0x03C2 ? utf8_of(0x03C3) : utf8_of(static_cast<char32_t>(part));
  }
  return out;
}

TEST(LowerCase, GivesWhatJavaScriptGives) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"ĐÀ NẴNG", "đà nẵng"},
           {"Hello, World 42!", "hello, world 42!"},
           {"İ", "i\u0307"},  // the full mapping: two code points
           {"İSTANBUL", "i\u0307stanbul"},
           {"ẞ Ǆ ǅ", "ß ǆ ǆ"},
           {"\u212A\u2126\u212B", "kωå"},                     // Kelvin, Ohm, Angstrom signs
           {"\U00010400\U000104B0", "\U00010428\U000104D8"},  // Deseret, Osage
           {"ΟΔΟΣ", "οδος"},                                  // final sigma
           {"ΣΑΣ ΚΑΙ ΣΑΣ.", "σας και σας."},
           {"Σ", "σ"},
           {"Α'Σ'", "α'ς'"},  // the apostrophe is case-ignorable
           {"ΑΣΑ", "ασα"},
           {"1Σ", "1σ"},
           {"😀 Phở", "😀 phở"},
           {"", ""},
       }) {
    EXPECT_EQ(lower_case(c.in), c.out) << c.in;
  }
}

TEST(LowerCase, AgreesWithIcuOnMixedStrings) {
  // Sigmas among cased letters, case-ignorable characters (apostrophe, period, combining marks,
  // soft hyphen, U+0345 which is also cased) and others, where the final-sigma rule decides.
  const std::vector<std::string> alphabet = {"Σ",      "σ", "ς", "Α", "a", "'", ".", "\u0301",     "\u0345",
                                             "\u00AD", " ", "1", "İ", "Đ", "ẫ", "😀", "\U00010400", "ǅ"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 10);
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += alphabet[pick(random)];
    ASSERT_EQ(lower_case(text), icu_lower(text)) << text;
  }
}

TEST(FoldForSearch, DropsCaseAndMarks) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"Đà Nẵng", "da nang"},
           {"đường", "duong"},
           {"Phở", "pho"},
           {"TIẾNG VIỆT CÓ DẤU", "tieng viet co dau"},
           {"Nguyễn Thị Ánh Tuyết", "nguyen thi anh tuyet"},
           {"cafe\u0301", "cafe"},    // a mark written on its own
           {"İstanbul", "istanbul"},  // the dot of İ is a mark too
           {"ΟΔΟΣ οδος", "οδοσ οδοσ"},
           {"\u212B", "a"},
           {"ﬁ ½", "ﬁ ½"},                // compatibility forms stay: canonical only
           {"한", "\u1112\u1161\u11AB"},  // Hangul decomposes to its letters
           {"😀 ok", "😀 ok"},
           {"", ""},
       }) {
    EXPECT_EQ(fold_for_search(c.in), c.out) << c.in;
  }
}

TEST(FoldForSearch, EveryCodePointFoldsAsIcuDefinesIt) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string one = utf8_of(c);
    ASSERT_EQ(fold_for_search(one), icu_fold(c)) << "U+" << std::hex << static_cast<unsigned>(c);
    // Alone, no sigma is final, so the whole-string reference applies to every code point.
    ASSERT_EQ(lower_case(one), icu_lower(one)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(FoldForSearch, FoldsPieceByPieceSoThatAFoldedQueryIsFoundInAFoldedText) {
  const std::vector<std::string> pieces = {"Σ", "ς", "Ắ", "e\u0301", "Đ", " ", "x", "\u0345", "한", "😀"};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int n = 0; n < 2000; ++n) {
    std::string text, folded_pieces;
    for (int k = 0; k < 8; ++k) {
      const std::string& piece = pieces[pick(random)];
      text += piece;
      folded_pieces += fold_for_search(piece);
    }
    ASSERT_EQ(fold_for_search(text), folded_pieces) << text;
  }
}

TEST(TextFold, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, lower, folded;
  };
  for (const auto& c : std::vector<Case>{
           {"A\xFF"
            "B",
            "a" + kFffd + "b", "a" + kFffd + "b"},
           {"\xE1\xBA", kFffd, kFffd},  // a truncated sequence is one maximal subpart
           {"\xE1\xBA"
            "X",
            kFffd + "x", kFffd + "x"},
           {"\xED\xA0\x80", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd},  // an encoded surrogate
           {"\xC3\xA9\x80", "é" + kFffd, "e" + kFffd},
           // A broken byte before or after a sigma is not a letter.
           {"\xFFΣ", kFffd + "σ", kFffd + "σ"},
           {"ΑΣ\xFF", "ας" + kFffd, "ασ" + kFffd},
           {"ΑΣ\xCE", "ας" + kFffd, "ασ" + kFffd},
       }) {
    EXPECT_EQ(lower_case(c.in), c.lower);
    EXPECT_EQ(fold_for_search(c.in), c.folded);
  }
}

}  // namespace
}  // namespace tovalnex
