/*
 * Feeds Keep, Evernote, Markdown, text and zip input to the import and checks what comes out. A
 * picked folder or archive is walked for notes, and the counts and failures in the report are
 * compared with the stored notes and the files in the images folder. One bad file must not stop
 * the others, so failing input often stands beside a good note. Further tests cover limits on
 * size, count and nesting, and paths or links that lead outside. Some call the zip reader, the
 * Evernote reader or import_notes directly, to pass limits or a progress object of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/commands/store/stamp.hpp"
#include "core/commands/transfer/enex_notes.hpp"
#include "core/commands/transfer/note_import.hpp"
#include "core/commands/transfer/transfer_limits.hpp"
#include "core/commands/transfer/transfer_progress.hpp"
#include "core/commands/transfer/zip_archive.hpp"
#include "tests/unit/transfer/transfer_test_support.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::transfer_data;
using testing::write_file;

class ImportTest : public testing::TransferTest {
 protected:
  // Test files go below source, so a test can pick that folder as a whole and keep other files,
  // such as archives or link targets, outside it.
  fs::path source(const std::string& name) const { return temp_.path() / "source" / name; }

  // Entry names are written as given, so a test can make an archive with names like ../../evil.md.
  // The writer must be closed before the path is used, as a zip's central directory is written at
  // its end.
  fs::path make_zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path path = temp_.path() / name;
    write_file(path, "");
    auto writer = ZipWriter::open(path);
    EXPECT_TRUE(writer.ok());
    for (const auto& [entry, bytes] : entries) EXPECT_TRUE((*writer)->add_text(entry, bytes).ok());
    EXPECT_TRUE((*writer)->close().ok());
    return path;
  }

  static std::string png() { return read_file(transfer_data() / "keep" / "photo.png"); }

  // The one failure's error text, for the file whose path ends with `name`.
  static std::string failure_for(const Json& report, const std::string& name) {
    // Matches by the end of the path, as the reported paths lie in a temporary folder. The first
    // match wins, and without one the returned text names the file, so a failed comparison shows
    // which one was missing.
    for (const Json& failed : report.at("failed"))
      if (failed.at("path").get<std::string>().ends_with(name)) return failed.at("error").get<std::string>();
    return "(no failure for " + name + ")";
  }
};

TEST_F(ImportTest, GoogleKeepFolderKeepsTextListsPinsDatesAndImages) {
  const Json report = import({transfer_data() / "keep"});
  EXPECT_EQ(report.at("imported"), 2);
  // The note in the bin.
  EXPECT_EQ(report.at("skipped"), 1);
  // photo.png and Labels.csv are no notes and no failures.
  EXPECT_EQ(report.at("failed"), Json::array());
  EXPECT_EQ(report.at("ids").size(), 2u);

  auto notes = notes_by_title();
  ASSERT_TRUE(notes.contains("Trip"));
  const Json& trip = notes["Trip"];
  EXPECT_EQ(trip.at("is_pinned"), true);
  // Both dates are the edit time (createdTimestampUsec is not read).
  EXPECT_EQ(trip.at("created_at"), "2024-01-01T12:00:00+00:00");
  EXPECT_EQ(trip.at("updated_at"), "2024-01-01T12:00:00+00:00");
  const std::string content = trip.at("content");
  EXPECT_NE(content.find("<p>Pack the bag</p><p>Book the &lt;train&gt;</p>"), std::string::npos) << content;
  const auto images = testing::names_in(images_dir());
  ASSERT_EQ(images.size(), 1u);
  const std::string image_path = (images_dir() / images[0]).string();
  EXPECT_NE(content.find("<img src=\"" + image_path + "\" data-local-path=\"" + image_path + "\">"), std::string::npos)
      << content;
  EXPECT_EQ(read_file(images_dir() / images[0]), png());

  // No title: the first item's text, as the page derives titles.
  ASSERT_TRUE(notes.contains("Milk"));
  EXPECT_EQ(notes["Milk"].at("content"), "<p>☐ Milk</p><p>☑ Bread</p>");
  EXPECT_EQ(notes["Milk"].at("created_at"), "2024-02-01T12:00:00+00:00");
  EXPECT_FALSE(notes.contains("Old"));
}

TEST_F(ImportTest, ASecondImportOfTheSameFilesSkipsEveryNote) {
  import({transfer_data() / "keep", transfer_data() / "enex" / "sample.enex"});
  const Json again = import({transfer_data() / "keep", transfer_data() / "enex" / "sample.enex"});
  EXPECT_EQ(again.at("imported"), 0);
  EXPECT_EQ(again.at("skipped"), 5);  // two Keep notes, the one in the bin, two Evernote notes
  // Two notes and one image come from each of the two sources, giving four notes and two images
  // after both runs.
  EXPECT_EQ(ok("get_notes").size(), 4u);
  // No image of the skipped notes was stored.
  EXPECT_EQ(testing::names_in(images_dir()).size(), 2u);
}

TEST_F(ImportTest, EvernoteExportKeepsTitlesDatesChecksAndImages) {
  const Json report = import({transfer_data() / "enex" / "sample.enex"});
  EXPECT_EQ(report.at("imported"), 2);
  EXPECT_EQ(report.at("failed"), Json::array());
  auto notes = notes_by_title();
  const Json& plan = notes["Weekend plan"];
  EXPECT_EQ(plan.at("created_at"), "2024-01-01T12:00:00+00:00");
  EXPECT_EQ(plan.at("updated_at"), "2024-01-02T13:30:00+00:00");
  const std::string content = plan.at("content");
  // The check boxes become the signs ☑ and ☐ at the start of their lines, the form that Keep lists
  // and Markdown task lists get too.
  EXPECT_NE(content.find("<div><b>Plan</b> &amp; notes</div><div>☑ Call mum</div><div>☐ Fix bike</div>"),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find("script"), std::string::npos);
  EXPECT_EQ(content.find("javascript"), std::string::npos);
  const auto images = testing::names_in(images_dir());
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(read_file(images_dir() / images[0]), png());
  EXPECT_NE(content.find("data-local-path=\"" + (images_dir() / images[0]).string() + "\""), std::string::npos);
  // No updated time: the created one.
  EXPECT_EQ(notes["Second"].at("updated_at"), "2024-02-05T08:00:00+00:00");
}

TEST_F(ImportTest, MarkdownFilesTakeTitleFromFrontMatterHeadingOrName) {
  // The front matter's title wins over the heading, which stays in the content. The image address
  // is percent-encoded and must be decoded to find the file dot x.png.
  write_file(source("front.md"),
             "---\ntitle: \"From matter\"\ncreated: 2023-03-04T05:06:07Z\nupdated: 2023-03-05T00:00:00+07:00\n"
             "pinned: true\n---\n\n# Heading\n\n- [x] done\n- [ ] open\n\n![dot](img/dot%20x.png)\n");
  write_file(source("img/dot x.png"), png());
  write_file(source("heading.markdown"), "Intro\n\n## The *real* title\n\ntext");
  write_file(source("plain name.txt"), "just text");
  write_file(
      source("inline.md"),
      "# Inline\n\n![a](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/"
      "pLvAAAAAElFTkSuQmCC) ![b](data:image/svg+xml;base64,PHN2Zy8+)");
  const fs::file_time_type when = fs::last_write_time(source("plain name.txt"));
  const Json report = import({temp_.path() / "source"});
  EXPECT_EQ(report.at("imported"), 4);
  EXPECT_EQ(report.at("failed"), Json::array());

  auto notes = notes_by_title();
  // A data: image becomes a stored file; an SVG one (it may hold scripts) is left out.
  const std::string inline_content = notes["Inline"].at("content");
  EXPECT_NE(inline_content.find("data-local-path="), std::string::npos) << inline_content;
  EXPECT_EQ(inline_content.find("svg"), std::string::npos) << inline_content;
  EXPECT_EQ(testing::names_in(images_dir()).size(), 2u);
  const Json& front = notes["From matter"];
  EXPECT_EQ(front.at("created_at"), "2023-03-04T05:06:07+00:00");
  // Midnight at +07:00 on 5 March is 17:00 UTC on the day before; dates are stored in UTC.
  EXPECT_EQ(front.at("updated_at"), "2023-03-04T17:00:00+00:00");
  EXPECT_EQ(front.at("is_pinned"), true);
  const std::string content = front.at("content");
  EXPECT_NE(content.find("<h1>Heading</h1>\n<p>☑ done</p><p>☐ open</p>"), std::string::npos) << content;
  EXPECT_NE(content.find("alt=\"dot\" data-local-path="), std::string::npos) << content;
  EXPECT_TRUE(notes.contains("The *real* title"));
  ASSERT_TRUE(notes.contains("plain name"));
  // Without dates: the file's modification time.
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when));
  // The first 19 characters reach to the second, as in 2023-03-04T05:06:07, so a fraction of a
  // second in the file time does not matter.
  EXPECT_TRUE(notes["plain name"]
                  .at("created_at")
                  .get<std::string>()
                  .starts_with(format_timestamp(NanoTime(seconds.time_since_epoch())).substr(0, 19)))
      << notes["plain name"].at("created_at");
}

TEST_F(ImportTest, ZipArchivesAreWalkedLikeFolders) {
  // The image path is resolved from the note's place in the archive: notes/ plus ../images/p.png
  // gives images/p.png. The PDF is passed over without a failure, as other files in a folder are.
  const fs::path zip = make_zip("export.zip", {{"notes/a.md", "# A\n\n![p](../images/p.png)"},
                                               {"images/p.png", png()},
                                               {"b.md", "---\ntitle: B\n---\nbody"},
                                               {"readme.pdf", "%PDF"}});
  const Json report = import({zip});
  EXPECT_EQ(report.at("imported"), 2);
  EXPECT_EQ(report.at("failed"), Json::array());
  auto notes = notes_by_title();
  EXPECT_NE(notes["A"].at("content").get<std::string>().find("data-local-path"), std::string::npos);
  EXPECT_EQ(testing::names_in(images_dir()).size(), 1u);
}

TEST_F(ImportTest, ArchivePathsNeverLeaveTheArchive) {
  struct Case {
    std::string name;
    std::optional<std::string> safe;
  };
  // Single dots and empty parts are removed, and backslashes count as separators. Going up is
  // allowed while it stays inside: a/../b.md gives b.md, but a/../../x climbs above the root and
  // is refused, like absolute names, drive letters and the empty name.
  const std::vector<Case> cases = {
      {"a/b.md", "a/b.md"},     {"./a//b.md", "a/b.md"},     {"a\\b.md", "a/b.md"},         {"../x.md", std::nullopt},
      {"a/../b.md", "b.md"},    {"a/../../x", std::nullopt}, {"/etc/passwd", std::nullopt}, {"\\x", std::nullopt},
      {"C:x.md", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_archive_path(c.name), c.safe) << c.name;

  // A real image lies beside the archive, where ../secret.png would lead if the archive were
  // treated as a folder on disk.
  write_file(temp_.path() / "secret.png", png());
  const fs::path zip = make_zip(
      "slip.zip",
      {{"../../evil.md", "# Evil"}, {"/abs.md", "# Abs"}, {"ok.md", "# Ok\n\n![s](../secret.png) ![t](/tmp/x.png)"}});
  const Json report = import({zip});
  EXPECT_EQ(report.at("imported"), 1);
  auto notes = notes_by_title();
  ASSERT_TRUE(notes.contains("Ok"));
  EXPECT_EQ(notes["Ok"].at("content").get<std::string>().find("<img"), std::string::npos);
  EXPECT_TRUE(testing::names_in(images_dir()).empty());
  EXPECT_FALSE(fs::exists(temp_.path() / "evil.md"));
}

TEST_F(ImportTest, ArchiveBoundsHoldBeforeAndWhileReading) {
  // Zeros compress to almost nothing, so a file below 64 KB unpacks to over 4 MB.
  const fs::path zip = make_zip("bomb.zip", {{"zeros.md", std::string(4 * 1024 * 1024, '0')}, {"b.md", "b"}});
  EXPECT_LT(fs::file_size(zip), 64u * 1024);
  // Opening adds up the stated sizes: 4 MB and one byte are over the 1 MB given here, so the
  // archive is refused before an entry is read. Next, two entries are over a limit of one.
  auto too_big = ZipReader::open(zip, 100, 1024 * 1024);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "tệp nén quá lớn khi giải nén");
  auto too_many = ZipReader::open(zip, 1, kMaxArchiveBytes);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "tệp nén có quá nhiều mục (tối đa 1)");
  auto reader = ZipReader::open(zip, 100, kMaxArchiveBytes);
  ASSERT_TRUE(reader.ok());
  // The total passes here, but a read has its own limit, and 4 MB is over 1 MB. The reader stays
  // usable: the next read, of another entry, succeeds.
  auto read = (*reader)->read("zeros.md", 1024 * 1024);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "quá lớn (tối đa 1 MB)");
  EXPECT_EQ(*(*reader)->read("b.md", 10), "b");
}

// An archive may state any sizes: what comes out of an entry is held to what it stated, so that the
// stated total bounds the work of reading it.
TEST_F(ImportTest, ArchiveEntriesCannotGiveMoreThanTheyState) {
  const fs::path zip = make_zip("liar.zip", {{"zeros.md", std::string(4 * 1024 * 1024, '0')}});
  std::string bytes = read_file(zip);
  // Overwrites the four size bytes at the given offset from a record's signature with 10 in
  // little-endian order. The explicit length 4 is needed because the value holds zero bytes, at
  // which a plain C string would end.
  const auto state_size = [&](std::string_view signature, std::size_t offset) {
    const std::size_t at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + offset, 4, std::string("\x0a\0\0\0", 4));
  };
  // The uncompressed size stands twice in a zip, 22 bytes into the local header and 24 bytes into
  // the central directory record; both get the same value so that they agree.
  state_size("PK\x03\x04", 22);
  state_size("PK\x01\x02", 24);
  write_file(zip, bytes);

  auto reader = ZipReader::open(zip, 100, 1024);
  ASSERT_TRUE(reader.ok()) << reader.error();
  ASSERT_EQ((*reader)->find("zeros.md")->size, 10u);
  // The stated 10 bytes got past the limit of 1024 on opening. The limit passed here is above the
  // real 4 MB, so it is the stated size that stops the read.
  auto read = (*reader)->read("zeros.md", kMaxNoteFileBytes);
  ASSERT_FALSE(read.ok()) << read->size();
  EXPECT_EQ(read.error(), "tệp nén bị hỏng");
}

// Inputs on which the Markdown parser's work grows with the square of their size, or its output
// with the product of a table's rows and columns: refused before parsing.
TEST_F(ImportTest, MarkdownTooCostlyToParseFailsBeforeParsing) {
  const auto times = [](const std::string& unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
  };
  // 20,000 image openings without an end come before 20,000 empty links, so a parser may look back
  // through the open brackets again and again.
  write_file(source("images.md"), times("![", 20000) + times("[]()", 20000));
  // Rows of one cell are filled up to the header's width: 200 columns times 4,000 rows would give
  // 800,000 cells from a small file.
  write_file(source("wide.md"), "|" + times("a|", 200) + "\n|" + times("-|", 200) + "\n" + times("|x\n", 4000));
  write_file(source("row.md"), "a|b\n-|-\n" + times("a|", 30000));
  // Large but plain: many links, a long table, a code block full of brackets.
  write_file(source("plain.md"), "# Plain\n\n" + times("[l](https://a.org) ", 2000) + "\n\n| a | b |\n|---|---|\n" +
                                     times("| [x](https://x.org) | y |\n", 5000) + "\n```\n" +
                                     times("[[[]]]\n", 20000) + "```\n" + times("- [i](https://i.org)\n", 20000));

  // plain.md is larger than the three refused files, so size alone does not decide what is too
  // costly.
  const Json report = import({temp_.path() / "source"});
  EXPECT_EQ(report.at("imported"), 1) << report.dump(2);
  EXPECT_TRUE(notes_by_title().contains("Plain"));
  for (const std::string name : {"images.md", "wide.md", "row.md"})
    EXPECT_EQ(failure_for(report, name), "Nội dung quá phức tạp để đọc") << name;
}

// A note refers to an image as often as it likes: each is stored once, and a note may bring only
// so many (each reference once copied the whole image again, a million of them from a 2 MB file).
TEST_F(ImportTest, ImagesOfANoteAreStoredOnceAndBounded) {
  write_file(source("photo.png"), png());
  std::string again = "# Again\n\n";
  for (int i = 0; i < 3000; ++i) again += "![p](photo.png) ";
  write_file(source("again.md"), again);
  std::string many = "# Many\n\n";
  // Runs to 1000 inclusive, so there are 1001 images, one over the limit. Each holds its own
  // number as bytes and so differs from the others.
  for (int i = 0; i <= 1000; ++i) many += "![p](data:image/png;base64," + base64_encode(std::to_string(i)) + ") ";
  write_file(source("many.md"), many);

  const Json report = import({temp_.path() / "source"});
  EXPECT_EQ(report.at("imported"), 1) << report.dump(2);
  EXPECT_EQ(failure_for(report, "many.md"), "Ghi chú có quá nhiều ảnh (tối đa 1000 ảnh, 512 MB)");
  const auto images = testing::names_in(images_dir());
  ASSERT_EQ(images.size(), 1u);
  const std::string content = notes_by_title()["Again"].at("content");
  std::size_t uses = 0;
  // Steps on by one from each hit, so every place where the stored name stands is counted: 3,000
  // references with two attributes give 6,000.
  for (std::size_t at = content.find(images[0]); at != std::string::npos; at = content.find(images[0], at + 1)) ++uses;
  EXPECT_EQ(uses, 2u * 3000);  // src and data-local-path
}

// ENML's self-closed check boxes and images are rewritten in one pass over the note: a note of a
// million of them (under the note bound) once took hours, rewriting the rest of it for each.
TEST(EnexNotesTest, SelfClosedElementsOfALargeNoteAreClosedInOnePass) {
  constexpr int kBoxes = 1'000'000;
  std::string enml;
  for (int i = 0; i < kBoxes; ++i) enml += i % 2 == 0 ? "<en-todo/>" : "<en-todo checked=\"true\" />";
  std::vector<std::string> html;
  const Status read =
      read_enex_notes("<en-export><note><title>Boxes</title><content><![CDATA[<en-note>" + enml +
                          "<en-media type=\"image/png\" hash=\"ab\"/></en-note>]]></content></note></en-export>",
                      [&](ImportedNote&& note) { html.push_back(std::move(note.html)); });
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(html.size(), 1u);
  // The space before the slash stays in the start tag; just the slash goes, and an end tag is
  // added.
  EXPECT_TRUE(html[0].starts_with("<en-note><en-todo></en-todo><en-todo checked=\"true\" ></en-todo>"));
  EXPECT_TRUE(html[0].ends_with("<en-media type=\"image/png\" hash=\"ab\"></en-media></en-note>"));
  std::size_t closed = 0;
  for (std::size_t at = html[0].find("</en-todo>"); at != std::string::npos; at = html[0].find("</en-todo>", at + 1))
    ++closed;
  EXPECT_EQ(closed, static_cast<std::size_t>(kBoxes));
}

// An Evernote file may be far larger than a note file: each note's markup is held to a note
// file's bound before it is parsed, and only that note fails.
TEST_F(ImportTest, EvernoteNoteLargerThanANoteFileFailsAlone) {
  // Grows until it is past the limit, so the markup is over it by at most one block before the
  // en-note tags are added.
  std::string blocks;
  while (blocks.size() <= kMaxNoteFileBytes) blocks += "<p>x</p>";
  write_file(source("big.enex"), "<en-export><note><title>Big</title><content><![CDATA[<en-note>" + blocks +
                                     "</en-note>]]></content></note><note><title>Small</title><content><![CDATA["
                                     "<en-note><p>small</p></en-note>]]></content></note></en-export>");
  const Json report = import({source("big.enex")});
  EXPECT_EQ(report.at("imported"), 1) << report.dump(2);
  EXPECT_TRUE(notes_by_title().contains("Small"));
  // The failure carries the path of the whole file, so the note's title is in the text to tell
  // which one it was.
  EXPECT_EQ(failure_for(report, "big.enex"), "Ghi chú \"Big\" quá lớn (tối đa 16 MB)");
}

TEST_F(ImportTest, HostileFilesFailAloneWithTheirReason) {
  write_file(source("good.md"), "# Good");
  write_file(source("broken.json"), "{\"textContent\": ");
  write_file(source("broken.enex"), "<en-export><note><title>x</title></en-export>");
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "> ";
  write_file(source("deep.md"), deep + "bottom");
  // Each entity after the first repeats the one before it ten times, so the title would expand to
  // 10 x 10 x 10 x 10 = 10,000 copies of the first entity's text.
  write_file(source("laughs.enex"),
             "<?xml version=\"1.0\"?><!DOCTYPE en-export [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
             "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
             "<en-export><note><title>&e;</title><content>x</content></note></en-export>");
  write_file(source("huge.md"), "");
  // Growing the file gives it one byte more than the limit without holding that much text in
  // memory.
  fs::resize_file(source("huge.md"), kMaxNoteFileBytes + 1);
  write_file(source("other.json"), "{\"some\": \"settings\"}");
  write_file(source("letter.docx"), "PK");
  write_file(source("inner/corrupt.zip"), "PK\x03\x04 not really an archive");

  // other.json and letter.docx are given twice, inside the folder and by themselves. The folder
  // walk passes over them; picked directly, they fail.
  const Json report =
      import({temp_.path() / "source", temp_.path() / "missing.md", source("other.json"), source("letter.docx")});
  EXPECT_EQ(report.at("imported"), 1);
  EXPECT_TRUE(notes_by_title().contains("Good"));
  // Six come from the folder: both broken files, deep.md, laughs.enex, huge.md and corrupt.zip in
  // a subfolder. The missing path and the two files picked directly make nine.
  EXPECT_EQ(report.at("failed").size(), 9u) << report.dump(2);
  EXPECT_TRUE(failure_for(report, "corrupt.zip").starts_with("Không mở được tệp nén: ")) << report.dump(2);
  EXPECT_EQ(failure_for(report, "broken.json"), "JSON không hợp lệ");
  EXPECT_TRUE(failure_for(report, "broken.enex").starts_with("XML không hợp lệ ở dòng 1: ")) << report.dump(2);
  EXPECT_EQ(failure_for(report, "deep.md"), "Nội dung lồng nhau quá sâu");
  EXPECT_EQ(failure_for(report, "laughs.enex"),
            "XML không hợp lệ ở dòng 1: Entity expands to more characters than the entity expansion limit.");
  EXPECT_EQ(failure_for(report, "huge.md"), "Không đọc được file: file quá lớn (tối đa 16 MB)");
  EXPECT_EQ(failure_for(report, "missing.md"), "Không tìm thấy file hoặc thư mục");
  // Picked itself, not found in a folder: a JSON file that is no Keep note fails.
  EXPECT_EQ(failure_for(report, "other.json"), "Không phải ghi chú Google Keep");
  EXPECT_EQ(failure_for(report, "letter.docx"),
            "Định dạng không được hỗ trợ (chỉ .md, .markdown, .txt, .json, .enex, .zip)");
}

#if !defined(_WIN32)
// Three kinds of link lead out of the picked folder: to a note, to an image that inside.md uses,
// and to a directory. None is followed, so inside.md comes in without its image.
TEST_F(ImportTest, LinksOutOfAPickedFolderAreNotFollowed) {
  write_file(temp_.path() / "outside" / "secret.md", "# Secret");
  write_file(temp_.path() / "outside" / "secret.png", png());
  write_file(source("inside.md"), "# Inside\n\n![x](link.png)");
  fs::create_symlink(temp_.path() / "outside" / "secret.md", source("link.md"));
  fs::create_symlink(temp_.path() / "outside" / "secret.png", source("link.png"));
  fs::create_directory_symlink(temp_.path() / "outside", source("dir"));
  const Json report = import({temp_.path() / "source"});
  EXPECT_EQ(report.at("imported"), 1);
  auto notes = notes_by_title();
  EXPECT_FALSE(notes.contains("Secret"));
  EXPECT_EQ(notes["Inside"].at("content").get<std::string>().find("<img"), std::string::npos);
}
#endif

TEST_F(ImportTest, OneRunAtATime) {
  // Takes the shared progress as an export would, so an import is refused meanwhile, even with no
  // paths to read. The progress command still tells of the export.
  TransferRun other(transfer_progress(), "export");
  ASSERT_TRUE(other.started());
  EXPECT_EQ(fails("import_notes", {{"paths", Json::array()}}), kTransferBusy);
  EXPECT_EQ(ok("get_transfer_progress"), (Json{{"running", true}, {"kind", "export"}, {"done", 0}, {"total", 0}}));
}

TEST_F(ImportTest, ProgressCountsTheFilesOfTheRun) {
  write_file(source("a.md"), "a");
  write_file(source("b.md"), "b");
  // A progress object of the test's own: begin is called here before import_notes uses it, and the
  // shared one that the command reports stays idle.
  TransferProgress progress;
  ASSERT_TRUE(progress.begin("import"));
  const ImportReport report = import_notes(env_, {temp_.path() / "source"}, progress);
  EXPECT_EQ(report.imported, 2u);
  EXPECT_EQ(progress.snapshot().at("done"), 2);
  EXPECT_EQ(progress.snapshot().at("total"), 2);
  EXPECT_EQ(ok("get_transfer_progress").at("running"), false);
}

TEST_F(ImportTest, ArgumentsAreDecodedWithTheBridgesTexts) {
  EXPECT_EQ(fails("import_notes", Json::object()),
            "invalid args `paths` for command `import_notes`: command import_notes missing required key paths");
  EXPECT_EQ(fails("import_notes", {{"paths", {1}}}),
            "invalid args `paths` for command `import_notes`: invalid type: integer `1`, expected a string");
  // No picker is set yet, which is an error of its own.
  EXPECT_EQ(fails("pick_import_paths", {{"folder", true}}), "Không mở được hộp chọn file");
  env_.pick_import_paths = [](bool folder) {
    return folder ? std::vector<fs::path>{"/a"} : std::vector<fs::path>{"/b.md", "/c.zip"};
  };
  EXPECT_EQ(ok("pick_import_paths", {{"folder", true}}), Json::array({"/a"}));
  // Without the argument, folder counts as false and the file picker's paths come back.
  EXPECT_EQ(ok("pick_import_paths"), Json::array({"/b.md", "/c.zip"}));
}

}  // namespace
}  // namespace tovalnex
