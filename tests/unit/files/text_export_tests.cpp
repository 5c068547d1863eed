/*
 * Checks how a note becomes a text file. The first tests call the building blocks directly with
 * given times: HTML to plain text, title to file name, the rule under the heading, and the write
 * itself. The later ones run the export command through the bridge, replacing callables in env_ to
 * make the Documents folder missing or unwritable and to record which folder gets opened. A
 * finished file holds the title, a rule of '=' signs, an empty line and the text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/commands/files/text_export.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;
using testing::read_file;
using testing::TempDir;

// Counts pieces, not bytes: 80 times a three-byte character gives 240 bytes, which the name and
// rule tests depend on.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// std::tm counts years from 1900 and months from 0, so June 2024 is stored as 124 and 5. The
// remaining members stay zero.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The current local time written as in export names. Its fields have a fixed width and run from
// year to second, so comparing two stamps as strings compares their times, as long as the local
// clock does not step back.
std::string local_stamp_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t{};
#if defined(_WIN32)
  // The Windows function takes its arguments in the opposite order to localtime_r. Both fill the
  // caller's own struct instead of a shared one.
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  char stamp[32];
  // strftime returns the length without the terminator, here 15 characters, well within the 32
  // available.
  return std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &t));
}

TEST(HtmlToTextTest, FollowsTheExportRules) {
  struct Case {
    std::string html;
    std::string text;
  };
  // Tags are dropped before references are decoded, so "&lt;b&gt;" survives as "<b>", and decoding
  // happens once: "&amp;lt;" ends as "&lt;". A closing cell leaves a tab, which is trimmed at the
  // end of the text but stays before a row's line feed. In the img row the tag ends at the first
  // '>', inside the attribute; the rest of it remains as text and the next '>' is dropped.
  const std::vector<Case> cases = {
      {"", ""},
      {"<p>Hello</p><p>World</p>", "Hello\nWorld"},
      // Five line feeds between a and b are cut to two.
      {"<div>a</div><div><br></div><div><br></div><div>b</div>", "a\n\nb"},
      {"a\n\n\n\n\nb", "a\n\nb"},
      {"a<br>b<br/>c<br />d", "a\nb\nc\nd"},
      {"<ul><li>a</li><li>b</li></ul>", "a\nb"},
      {"<h1>T</h1><h2>U</h2><h3>V</h3><h4>W</h4><blockquote>q</blockquote><pre>c</pre>x", "T\nU\nV\nW\nq\nc\nx"},
      // Other closing tags leave nothing behind.
      {"<h5>t</h5><h6>u</h6>x", "tux"},
      {"<table><tr><td>1</td><td>2</td></tr></table>", "1\t2"},
      {"<tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr>", "a\tb\t\n1\t2"},
      // Only the exact lowercase spellings make line feeds.
      {"<P>x</P><BR>y", "xy"},
      {"a<br >b<Br>c", "abc"},
      {"<p class=\"k\">x</p>y", "x\ny"},
      // Characters the user typed come back, and nothing between < and > is lost.
      {"1 &lt; 2 &amp;&amp; 3 &gt; 2", "1 < 2 && 3 > 2"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"&amp;lt;", "&lt;"},
      {"&amp;nbsp;x", "&nbsp;x"},
      {"&quot;q&quot; &#39;s&#39;", "\"q\" 's'"},
      {"a&nbsp;&nbsp;b", "a  b"},
      {"&nbsp;a&nbsp;", "a"},
      // Every other reference stays as it is.
      {"&copy; &#169; &AMP; &lt &apos;", "&copy; &#169; &AMP; &lt &apos;"},
      // Raw angle brackets: '>' is always dropped, '<' hides everything up to the next '>'.
      {"a > b", "a  b"},
      {"<img alt=\"a>b\">c", "b\"c"},
      {"x<y", "x"},
      // Carriage returns and tabs are ordinary characters between line feeds.
      {"a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},
      {"a\t\t\tb", "a\t\t\tb"},
      // Unicode white space is trimmed at both ends only.
      {"\xE3\x80\x80 x\xC2\xA0y \xC2\xA0", "x\xC2\xA0y"},
      {"<p>Tiếng Việt</p>", "Tiếng Việt"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(ExportFileBaseTest, KeepsLettersNumbersSpacesDashesAndUnderscores) {
  struct Case {
    std::string title;
    std::string base;
  };
  // Characters are replaced first, then spaces trimmed, which is why a leading tab survives as
  // '_'. The default title is recognised only after trimming and only when exact: with a '!' it
  // becomes an ordinary name. The cut to 80 characters comes last.
  const std::vector<Case> cases = {
      {"???", "___"},
      {"Ghi chú tiếng Việt", "Ghi chú tiếng Việt"},
      {"a/b\\c:d*e|f\"g<h>i", "a_b_c_d_e_f_g_h_i"},
      {"  - x_y -  ", "- x_y -"},
      {"\tTab", "_Tab"},                      // only the plain space is kept
      {"\xF0\x9F\x98\x80 smile", "_ smile"},  // one '_' per character, however many bytes
      {"\xE2\x85\xAB \xC2\xBD \xD9\xA3", "\xE2\x85\xAB \xC2\xBD \xD9\xA3"},  // Nl, No, Nd
      {"日本語 メモ", "日本語 メモ"},
      {"Không có tiêu đề!", "Không có tiêu đề_"},
      // Nothing usable left, or the page's default title.
      {"", "Tovalnex"},
      {"   ", "Tovalnex"},
      {"Không có tiêu đề", "Tovalnex"},
      {"  Không có tiêu đề ", "Tovalnex"},
      // Cut after trimming: a space at the 80th character stays.
      {repeat("a", 79) + " bbbbb", repeat("a", 79) + " "},
      {repeat("ắ", 100), repeat("ắ", 80)},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_base(c.title), c.base) << c.title;
}

TEST(ExportFileNameTest, AppendsTheLocalTime) {
  // Month, day and time are padded with zeros, so names with the same title sort by time.
  EXPECT_EQ(export_file_name("Hello", local_time(2024, 6, 15, 14, 30, 5)), "Hello_20240615_143005.txt");
  EXPECT_EQ(export_file_name("Không có tiêu đề", local_time(2025, 1, 2, 3, 4, 5)), "Tovalnex_20250102_030405.txt");
}

TEST(ExportFileNameTest, StaysWithinTheByteLimitCuttingOnlyBetweenCharacters) {
  const std::tm when = local_time(2024, 6, 15, 14, 30, 5);
  // These 20 bytes are set aside before the title gets any room, so a long title never costs the
  // name its time or extension.
  const std::string stamp = "_20240615_143005.txt";
  struct Case {
    std::string title;
    std::size_t limit;
    std::string name;
  };
  // Two limits apply, 80 characters and the bytes left after the stamp, and the tighter one wins.
  // With 255 bytes, 235 are left, enough for 78 three-byte characters. "Nguyễn " is 7 characters
  // in 9 bytes, so there the character limit decides and 73 more fit. In the last row the emoji is
  // already a one-byte '_' when bytes are counted: 2 + 1 + 2 fills the 5 bytes exactly.
  const std::vector<Case> cases = {
      // 80 three-byte characters are 240 bytes: with the stamp, 78 of them fit in 255.
      {repeat("漢", 80), 255, repeat("漢", 78) + stamp},
      {repeat("ế", 80), 255, repeat("ế", 78) + stamp},
      {"Nguyễn " + repeat("ắ", 78), 255, "Nguyễn " + repeat("ắ", 73) + stamp},
      // Within the byte limit, the characters rule still holds.
      {repeat("a", 100), 255, repeat("a", 80) + stamp},
      {repeat("a", 100), 50, repeat("a", 30) + stamp},
      // Never half a character: the next one would need three more bytes.
      {"x" + repeat("漢", 10), stamp.size() + 6, "x漢" + stamp},
      {"ab\xF0\x9F\x98\x80" + repeat("é", 5), stamp.size() + 5, "ab_é" + stamp},
  };
  for (const auto& c : cases) {
    const std::string name = export_file_name(c.title, when, c.limit);
    EXPECT_EQ(name, c.name) << c.title;
    EXPECT_LE(name.size(), c.limit) << c.title;
  }
}

TEST(HeadingRuleTest, CountsUtf8BytesWithAMinimumOfTwenty) {
  struct Case {
    std::string title;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"", 20},
      {"Tiếng V", 20},  // 7 characters, 9 bytes
      {repeat("a", 20), 20},
      {repeat("a", 30), 30},
      {repeat("ế", 3) + repeat("a", 22), 31},  // 25 characters, 31 bytes
      {repeat("\xF0\x9F\x98\x80", 6), 24},     // 6 emoji, 24 bytes
  };
  // The length is the title's size in bytes or 20, whichever is larger, so the rule can look
  // longer than an accented title.
  for (const auto& c : cases) EXPECT_EQ(heading_rule(c.title), std::string(c.length, '=')) << c.title;
}

TEST(WriteExportTest, ASecondExportInTheSameSecondReplacesTheFirst) {
  TempDir folder;
  const std::tm when = local_time(2024, 6, 15, 14, 30, 5);
  // The first text is longer on purpose: if the second write did not shorten the file, the old
  // ending would show up after "second".
  auto first = write_export(folder.path(), "Note", "<p>first version, longer</p>", when);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = write_export(folder.path(), "Note", "<p>second</p>", when);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(second->filename(), "Note_20240615_143005.txt");
  EXPECT_EQ(read_file(*second), "Note\n====================\n\nsecond");
}

// Adds nothing to CoreTest; it gives the command tests a suite name of their own.
class ExportCommandTest : public CoreTest {};

TEST_F(ExportCommandTest, WritesTitleRuleAndTextIntoDocuments) {
  // Taken on both sides of the call, since the command reads the clock itself and a second may
  // pass in between.
  const std::string before = local_stamp_now();
  const Json answer = ok("export_note_to_txt", {{"title", "Chào bạn"}, {"content", "<p>Hello</p><p>World</p>"}});
  const std::string after = local_stamp_now();
  ASSERT_TRUE(answer.is_string());

  const fs::path path = path_from_text(answer.get<std::string>());
  EXPECT_EQ(path.parent_path(), documents_dir());
  std::smatch match;
  const std::string name = path_to_text(path.filename());
  ASSERT_TRUE(std::regex_match(name, match, std::regex("Chào bạn_([0-9]{8}_[0-9]{6})\\.txt"))) << name;
  EXPECT_GE(match[1].str(), before);
  EXPECT_LE(match[1].str(), after);
  // "Chào bạn" is 11 bytes, so the rule has its minimum length of 20.
  EXPECT_EQ(read_file(path), "Chào bạn\n====================\n\nHello\nWorld");
}

TEST_F(ExportCommandTest, KeepsTheWholeTitleInsideTheFile) {
  const std::string title = repeat("x", 100);
  const fs::path path =
      path_from_text(ok("export_note_to_txt", {{"title", title}, {"content", ""}}).get<std::string>());
  // 80 characters of the title, then the underscore that starts the stamp.
  EXPECT_EQ(path.filename().string().substr(0, 81), repeat("x", 80) + "_");
  // Empty content: title, rule, an empty line and nothing more.
  EXPECT_EQ(read_file(path), title + "\n" + repeat("=", 100) + "\n\n");

  // The title is written as received, untrimmed, while the name uses the trimmed base.
  const fs::path spaced =
      path_from_text(ok("export_note_to_txt", {{"title", "  ?? "}, {"content", "x"}}).get<std::string>());
  // The spaces are trimmed and both question marks replaced, which gives "__"; the third
  // underscore belongs to the stamp.
  EXPECT_EQ(spaced.filename().string().substr(0, 3), "___");
  EXPECT_EQ(read_file(spaced), "  ?? \n====================\n\nx");
}

TEST_F(ExportCommandTest, LongTitlesInAnyScriptStillExport) {
  for (const std::string piece : {"漢", "ế", "a"}) {
    const std::string title = repeat(piece, 80);
    const Json answer = ok("export_note_to_txt", {{"title", title}, {"content", "<p>x</p>"}});
    ASSERT_TRUE(answer.is_string()) << piece;
    const fs::path path = path_from_text(answer.get<std::string>());
    const std::string name = path_to_text(path.filename());
    EXPECT_LE(name.size(), 255u) << piece;
    // 80 three-byte characters and the stamp would take 260 bytes, so two characters are dropped.
    // The one-byte title keeps all 80.
    EXPECT_TRUE(name.starts_with(repeat(piece, piece.size() == 1 ? 80 : 78) + "_")) << name;
    // Shortening affects the file name only; the heading and its rule use the full title.
    EXPECT_EQ(read_file(path), title + "\n" + repeat("=", title.size()) + "\n\nx");
  }
}

TEST_F(ExportCommandTest, AWriteThatFailsHalfwayLeavesNoFile) {
  const std::string content = "<p>" + repeat("x", 16 * 1024) + "</p>";
  {
    // The 16 KiB of text cannot fit in 4096 bytes, so the write starts and then fails, and the
    // partial file has to be removed.
    testing::FileSizeLimit full_disk(4096);
    EXPECT_EQ(fails("export_note_to_txt", {{"title", "t"}, {"content", content}}),
              "Không thể lưu file: File too large (os error 27)");
  }
  EXPECT_TRUE(fs::is_empty(documents_dir()));
}

TEST_F(ExportCommandTest, MissingDocumentsFolderIsReported) {
  fs::remove_all(documents_dir());
  EXPECT_EQ(fails("export_note_to_txt", {{"title", "t"}, {"content", "c"}}), "Không tìm thấy thư mục Documents");
  // Having no callable at all is treated like one that finds no folder.
  env_.documents_dir = nullptr;
  EXPECT_EQ(fails("export_note_to_txt", {{"title", "t"}, {"content", "c"}}), "Không tìm thấy thư mục Documents");
}

TEST_F(ExportCommandTest, AFailedWriteAnswersTheSystemText) {
  const fs::path gone = temp_.path() / "gone";
  // Answers a path without checking that it exists, so the lookup succeeds and it is the write
  // that fails. The path is captured by value because the callable stays in env_ after this local
  // variable is gone.
  env_.documents_dir = [gone]() -> std::optional<fs::path> { return gone; };
  EXPECT_EQ(fails("export_note_to_txt", {{"title", "t"}, {"content", "c"}}),
            "Không thể lưu file: No such file or directory (os error 2)");
  // Exporting does not create a missing Documents folder.
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(ExportCommandTest, MalformedArgumentsAreRejectedByTheBridge) {
  EXPECT_EQ(fails("export_note_to_txt", {{"title", "t"}}),
            "invalid args `content` for command `export_note_to_txt`: command export_note_to_txt missing required key "
            "content");
  EXPECT_EQ(fails("export_note_to_txt", {{"title", nullptr}, {"content", "c"}}),
            "invalid args `title` for command `export_note_to_txt`: invalid type: null, expected a string");
  // is_empty throws if the folder is missing, so this also shows that the folder is still there.
  EXPECT_TRUE(fs::is_empty(documents_dir()));
}

TEST_F(ExportCommandTest, TheDocumentsFolderIsOpenedAndOnlyIt) {
  std::vector<fs::path> opened;
  // Stands in for the desktop's folder opener: it records each request and reports success.
  env_.open_folder = [&](const fs::path& folder) {
    opened.push_back(folder);
    return true;
  };
  // Arguments cannot choose another folder.
  ok("open_documents_folder", {{"path", "/etc"}});
  // Comparing the whole list shows that there was exactly one request and that the "path" argument
  // had no influence on it.
  EXPECT_EQ(opened, std::vector<fs::path>{documents_dir()});

  env_.open_folder = [](const fs::path&) { return false; };
  EXPECT_EQ(fails("open_documents_folder"), "Không mở được thư mục " + path_to_text(documents_dir()));
  // A missing opener gives the same text as one that reports failure.
  env_.open_folder = nullptr;
  EXPECT_EQ(fails("open_documents_folder"), "Không mở được thư mục " + path_to_text(documents_dir()));
  // The opener is still missing here, yet the answer is about Documents: the folder is looked up
  // before the opener is considered.
  env_.documents_dir = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(fails("open_documents_folder"), "Không tìm thấy thư mục Documents");
}

}  // namespace
}  // namespace tovalnex
