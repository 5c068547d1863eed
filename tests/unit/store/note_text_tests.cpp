#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commands/store/note_text.hpp"

namespace tovalnex {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// What a browser's template.content.textContent gives for each markup.
TEST(TextOfMarkup, ReadsMarkupAsTheBrowserDoes) {
  struct Case {
    std::string html, text;
  };
  const std::vector<Case> cases = {
      {"Xin chào", "Xin chào"},
      {"<div><p>Một <b>hai <i>ba</i></b></p><ul><li>bốn</li></ul></div>", "Một hai babốn"},
      {"<p>Tiếng Việt có dấu: <b>đường</b> phố</p>", "Tiếng Việt có dấu: đường phố"},
      {"<p>😀 vui 👨‍👩‍👧</p>", "😀 vui 👨‍👩‍👧"},
      {"a<br>b<br/>c<img src=x.png>d", "abcd"},
      // References.
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'"},
      {"a&nbsp;b &hellip; &mdash; &euro;5 &eacute;", "a\u00A0b … — €5 é"},
      {"&#65;&#x41;&#X1F600;&#128512;&#65B", "AA😀😀AB"},
      {"&#0;&#x110000;&#xD800;&#99999999999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&#128;&#x99;&#x81;", "€™\u0081"},  // windows-1252 where it has a character
      {"&#;&#x;&#xg; & &;", "&#;&#x;&#xg; & &;"},
      {"&foo; &Amp; &AMP; &hellip &ampx &amp", "&foo; &Amp; & &hellip &x &"},
      {"&copy2026 &notit; &notin; &lt3", "©2026 ¬it; ∉ <3"},
      // Tags and their attributes.
      {"<a title=\"x > y\" href='a>b'>link</a>", "link"},
      {"<a href=x>y</a><a b\"c>d</a><p =x>e</p><p a = \"1>\" / >f</p>", "ydef"},
      {"abc<b class=\"x", "abc"},
      {"abc<b", "abc"},
      {"abc</b", "abc"},
      {"a < b, 1<2, <3 <", "a < b, 1<2, <3 <"},
      {"x</", "x</"},
      // Comments, doctypes and other bogus comments.
      {"a<!-- <b>x</b> -->b<!---->c<!-->d<!--->e<!-- x --!>f<!-- y --->g", "abcdefg"},
      {"a<!-- b", "a"},
      {"<!DOCTYPE html>a<?xml x?>b</ x>c</>d<![CDATA[e]]>f", "abcdf"},
      // Elements whose text is not markup.
      {"<style>p > b { }</style><script>if (a < b && c) x = '<b>&amp;';</script>",
       "p > b { }if (a < b && c) x = '<b>&amp;';"},
      {"<SCRIPT type=x>a</Script >b<script>c</scripts></script>", "abc</scripts>"},
      {"<script>a</script", "a</script"},
      {"<textarea>\n&lt;b&gt;</textarea><title>A &amp; B</title>", "<b>A & B"},
      {"<pre>\nx\n</pre><pre>\r\ny</pre>", "x\ny"},
      {"<plaintext><b>x</b></plaintext>", "<b>x</b></plaintext>"},
      {"a<template>hidden<b>x</b><template>y</template>z</template>b</template>c", "abc"},
      // Line ends as the browser reads them, and NUL.
      {"a\r\nb\rc", "a\nb\nc"},
      {std::string("a\0b<style>\0</style>", 19), "ab\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of_markup(c.html), c.text) << c.html;
}

TEST(TextOfMarkup, HostileMarkupCostsLinearTime) {
  // Each would take quadratic time if a scan started again from the beginning; a MiB of it
  // would then not finish within the test's time limit.
  constexpr std::size_t kCount = 1 << 18;
  EXPECT_EQ(text_of_markup(repeat("<b>", kCount) + "x"), "x");
  EXPECT_EQ(text_of_markup("<style>" + repeat("</styl", kCount)), repeat("</styl", kCount));
  EXPECT_EQ(text_of_markup("a<!--" + repeat("--!", kCount)), "a");
  EXPECT_EQ(text_of_markup(repeat("&#", kCount)), repeat("&#", kCount));
  EXPECT_EQ(text_of_markup("<a " + repeat("b=\"'' ", kCount)), "");
}

TEST(PreviewOf, CollapsesWhiteSpaceAsJavaScriptDoes) {
  struct Case {
    std::string text, preview;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"  a \t\n b\u00A0\u3000c  \r\n", "a b c"},
      {"a\uFEFF\u2028\u2029\u202F\u205F\u1680\u2000\u200Ab", "a b"},
      {"a\u0085b\u200Bc", "a\u0085b\u200Bc"},  // NEL and zero-width space are not \s
      {"Một\n\nHai", "Một Hai"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_of(c.text), c.preview) << c.text;
}

TEST(PreviewOf, CutsAt160CodePointsAndLooksAtTheFirst640) {
  EXPECT_EQ(preview_of(repeat("ệ", 200)), repeat("ệ", 160));
  EXPECT_EQ(preview_of(repeat("😀", 200)), repeat("😀", 160));
  EXPECT_EQ(preview_of(repeat("a", 159) + "😀😀"), repeat("a", 159) + "😀");
  // Collapsed, trimmed, then cut: the cut may fall right after a space.
  EXPECT_EQ(preview_of(repeat("a ", 100)), repeat("a ", 80));
  EXPECT_EQ(preview_of(repeat("a", 159) + "   b"), repeat("a", 159) + " ");
  // White space counts towards the 640 code points looked at.
  EXPECT_EQ(preview_of(repeat(" ", 639) + "xy"), "x");
  EXPECT_EQ(preview_of(repeat("\u00A0", 640) + "x"), "");
}

TEST(PreviewOf, TakesTheTextOfMarkup) {
  EXPECT_EQ(preview_of(text_of_markup("<p>Một</p>\n<p>Hai&nbsp;&nbsp;ba<br></p>")), "Một Hai ba");
}

}  // namespace
}  // namespace tovalnex
