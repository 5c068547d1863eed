#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/commands/files/text_export.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/transfer/html_to_markdown.hpp"
#include "core/commands/transfer/transfer_limits.hpp"
#include "core/commands/transfer/zip_archive.hpp"
#include "tests/unit/transfer/transfer_test_support.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::transfer_data;
using testing::write_file;

// The archive test expects the exported image to equal keep/photo.png of the test data, so the two
// must change together. Embedded copies are recognised by the leading iVBOR.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

class ExportTest : public testing::TransferTest {
 protected:
  // A note with every construct the export writes, and a pasted image.
  Json rich_note(const std::string& title, bool pinned) {
    // Every call saves an image of its own, so two rich notes bring two image files; the counts
    // below rely on it.
    const std::string image = ok("save_image_file", {{"base64Data", kPngBase64}, {"extension", "png"}});
    const std::string content =
        "<h2>Section</h2><p>Some <b>bold</b>, <i>italic</i>, <s>struck</s> and <code>code</code>.</p>"
        "<p>2024. starts like a list; a * star, _under_ and # hash</p>"
        "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul><ol><li>first</li></ol>"
        "<div>☐ to do</div><div>☑ done</div><blockquote><p>quote</p></blockquote>"
        "<pre><code>x = 1;\n</code></pre><p><a href=\"https://example.org\">link</a></p><hr>"
        "<p><span style=\"color: red\">red</span><img src=\"" +
        image + "\" alt=\"dot\" data-local-path=\"" + image + "\"></p>";
    Json note = ok("create_note", {{"title", title}, {"content", content}, {"isPinned", pinned}});
    return note;
  }

  std::string today() const {
    char date[16];
    // Local time, since archives are named by the local day.
    const std::tm now = local_time_now();
    // The ten characters of the date and the terminator fit the buffer. strftime returns the
    // length it wrote, and it has run before the string is built from the buffer.
    return std::string(date, std::strftime(date, sizeof date, "%Y-%m-%d", &now));
  }

  // Reduces HTML to Markdown so that bodies with different tags but the same formatting compare
  // equal. Image sources shrink to "local" or "remote", because an imported image gets a new path.
  static std::string normalised(const std::string& html) {
    auto markdown = html_to_markdown(html, [](std::string_view src) -> std::optional<std::string> {
      return std::string(src.starts_with("/") ? "local" : "remote");
    });
    return markdown.ok() ? *markdown : "error";
  }
};

TEST_F(ExportTest, ExportThenImportKeepsTitlesDatesPinsAndFormatting) {
  const Json first = rich_note("Công việc: tuần 1/2", true);
  // Same title on purpose, to force a clash of file names; the pin is what tells the two apart
  // after the import.
  const Json second = rich_note("Công việc: tuần 1/2", false);
  ok("create_note", {{"title", "CON"}, {"content", "<p>device name</p>"}});
  const std::string day = today();
  const std::string archive = ok("export_all_notes", {{"format", "markdown"}});
  // Named by the day it was made, whichever side of midnight that was.
  const std::string archive_name = fs::path(archive).filename().string();
  EXPECT_TRUE(archive_name == "Tovalnex-" + day + ".zip" || archive_name == "Tovalnex-" + today() + ".zip")
      << archive_name;

  auto reader = ZipReader::open(path_from_text(archive), 100, kMaxArchiveBytes);
  ASSERT_TRUE(reader.ok());
  std::vector<std::string> names;
  for (const auto& entry : (*reader)->entries()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  // Three notes and one image for each of the two rich ones. In byte order the space of " (2)"
  // comes before the dot of ".md", C before the underscore, and that before images/.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "Công việc_ tuần 1_2 (2).md");
  EXPECT_EQ(names[1], "Công việc_ tuần 1_2.md");
  EXPECT_EQ(names[2], "_CON.md");
  EXPECT_TRUE(names[3].starts_with("images/") && names[3].ends_with(".png")) << names[3];
  // The name without a number belongs to the first note, whose id must stand in the front matter.
  // The title there keeps the colon and slash that the file name had to give up.
  const std::string markdown = *(*reader)->read(names[1], 1 << 20);
  EXPECT_TRUE(markdown.starts_with("---\ntitle: \"Công việc: tuần 1/2\"\nid: \"" + first.at("id").get<std::string>() +
                                   "\"\ncreated: \""))
      << markdown;
  EXPECT_NE(markdown.find("- [ ] to do\n- [x] done"), std::string::npos) << markdown;
  // Unescaped, "2024." would come back from the import as a numbered list.
  EXPECT_NE(markdown.find("2024\\. starts like a list; a \\* star, \\_under\\_ and \\# hash"), std::string::npos);
  EXPECT_NE(markdown.find("![dot](images/"), std::string::npos);
  // The colour of the span has no Markdown form, so its style attribute must not leak into the
  // text.
  EXPECT_EQ(markdown.find("red\""), std::string::npos);
  EXPECT_EQ(*(*reader)->read(names[3], 1 << 20), read_file(transfer_data() / "keep" / "photo.png"));

  // Into a second user's empty notes: everything comes back.
  env_.app_data_dir = temp_.path() / "other-app";
  env_.notes = std::make_shared<ResidentNotes>();
  const Json report = import({path_from_text(archive)});
  EXPECT_EQ(report.at("imported"), 3);
  EXPECT_EQ(report.at("failed"), Json::array());
  std::vector<Json> imported = ok("get_notes");
  ASSERT_EQ(imported.size(), 3u);
  for (const Json& original : {first, second}) {
    // Matched by pin and title, as the import gives each note a new id while keeping its dates.
    const auto match = std::find_if(imported.begin(), imported.end(), [&](const Json& note) {
      return note.at("is_pinned") == original.at("is_pinned") && note.at("title") == original.at("title");
    });
    ASSERT_NE(match, imported.end());
    EXPECT_NE(match->at("id"), original.at("id"));
    EXPECT_EQ(match->at("created_at"), original.at("created_at"));
    EXPECT_EQ(match->at("updated_at"), original.at("updated_at"));
    EXPECT_EQ(normalised(match->at("content")), normalised(original.at("content")));
  }
  // Each note's own image.
  EXPECT_EQ(testing::names_in(env_.app_data_dir / "images").size(), 2u);
}

TEST_F(ExportTest, ImportingAnExportIntoTheSameNotesAddsNothing) {
  rich_note("Plan", true);
  ok("create_note", {{"title", "Lines"}, {"content", "<div>one</div><div>two</div><ul><li>three</li></ul>"}});
  const std::string archive = ok("export_all_notes", {{"format", "markdown"}});
  // Unlike the import into an empty store above, the notes are still here, so both are counted as
  // skipped.
  const Json report = import({path_from_text(archive)});
  EXPECT_EQ(report.at("imported"), 0);
  EXPECT_EQ(report.at("skipped"), 2);
  EXPECT_EQ(ok("get_notes").size(), 2u);
}

TEST_F(ExportTest, SingleNoteFormatsNeverOverwrite) {
  const Json note = rich_note("Plan", false);
  // A file of the user's own under the name the export would pick; it must survive, and the
  // exports move on to (2) and (3).
  write_file(documents_dir() / "Plan.md", "mine");
  const std::string md = ok("export_note", {{"id", note.at("id")}, {"format", "markdown"}});
  EXPECT_EQ(fs::path(md).filename().string(), "Plan (2).md");
  EXPECT_EQ(read_file(documents_dir() / "Plan.md"), "mine");
  // One file: the image travels inside it.
  EXPECT_NE(read_file(path_from_text(md)).find("![dot](data:image/png;base64,iVBOR"), std::string::npos);
  const std::string again = ok("export_note", {{"id", note.at("id")}, {"format", "markdown"}});
  EXPECT_EQ(fs::path(again).filename().string(), "Plan (3).md");

  const std::string html = ok("export_note", {{"id", note.at("id")}, {"format", "html"}});
  // No number here: the name is taken only if the extension matches too, and so far there are only
  // .md files.
  EXPECT_EQ(fs::path(html).filename().string(), "Plan.html");
  // Read before both exports and again after them: if the day is the same at both ends, both
  // archives were made on it.
  const std::string day = today();
  const std::string archive = ok("export_all_notes", {{"format", "markdown"}});
  const std::string second = ok("export_all_notes", {{"format", "markdown"}});
  // Two archives of the same day (across midnight they are named by different days).
  if (today() == day) {
    EXPECT_EQ(fs::path(second).filename().string(), "Tovalnex-" + day + " (2).zip");
  }
  EXPECT_NE(read_file(path_from_text(archive)), "");
}

TEST_F(ExportTest, HtmlDocumentIsSelfContainedAndInert) {
  const std::string image = ok("save_image_file", {{"base64Data", kPngBase64}, {"extension", "png"}});
  // A real file outside the app's images. Neither its path nor its content may reach the document,
  // whereas the saved image is embedded.
  write_file(temp_.path() / "private.png", "secret");
  const std::string content =
      "<p onclick=\"steal()\">text<script>steal()</script></p><img src=\"" + image +
      "\"><img src=\"https://tracker.example/p.png\"><img src=\"" + (temp_.path() / "private.png").string() +
      "\"><a href=\"javascript:steal()\">js</a><a href=\"https://ok.example\">ok</a><iframe src=\"https://x\"></iframe>"
      "<style>@import url(https://x)</style>";
  const Json note = ok("create_note", {{"title", "<Risky & title>"}, {"content", content}});
  const std::string path = ok("export_note", {{"id", note.at("id")}, {"format", "html"}});
  // The title is treated differently in each place: the file name swaps the angle brackets for
  // underscores and keeps the ampersand, while the document escapes all three.
  EXPECT_EQ(fs::path(path).filename().string(), "_Risky & title_.html");
  const std::string html = read_file(path_from_text(path));
  EXPECT_NE(html.find("<title>&lt;Risky &amp; title&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"data:image/png;base64,iVBOR"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://ok.example\">ok</a>"), std::string::npos);
  // The document's own policy: by default, nothing may be loaded from elsewhere.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  for (const char* banned :
       {"<script", "onclick", "javascript:", "tracker.example", "private.png", "<iframe", "@import", "secret"})
    EXPECT_EQ(html.find(banned), std::string::npos) << banned;
}

TEST_F(ExportTest, PdfGoesThroughTheShellsPrinter) {
  const Json note = ok("create_note", {{"title", "Report"}, {"content", "<p>hello</p>"}});
  // Without a printer supplied by the shell, PDF is refused with a message of its own.
  EXPECT_EQ(fails("export_note", {{"id", note.at("id")}, {"format", "pdf"}}), "Không xuất được PDF trên máy này");
  std::string printed;
  // The printer receives the finished HTML and the target path, and has to write the file itself;
  // the command then returns that path.
  env_.print_pdf = [&](const std::string& document, const fs::path& pdf) -> Status {
    printed = document;
    write_file(pdf, "%PDF-1.4");
    return Status::success();
  };
  const std::string path = ok("export_note", {{"id", note.at("id")}, {"format", "pdf"}});
  EXPECT_EQ(fs::path(path).filename().string(), "Report.pdf");
  EXPECT_EQ(read_file(path_from_text(path)), "%PDF-1.4");
  EXPECT_NE(printed.find("<p>hello</p>"), std::string::npos);

  env_.print_pdf = [](const std::string&, const fs::path&) -> Status { return make_error("hết thời gian chờ"); };
  EXPECT_EQ(fails("export_note", {{"id", note.at("id")}, {"format", "pdf"}}), "Không xuất được PDF: hết thời gian chờ");
  // Report.pdf exists from the successful print, so the failed one would have used (2); no such
  // file may be left behind.
  EXPECT_FALSE(fs::exists(documents_dir() / "Report (2).pdf"));
}

TEST_F(ExportTest, RefusalsNameTheirCause) {
  const Json note = ok("create_note", {{"title", "x"}, {"content", "<p>x</p>"}});
  EXPECT_EQ(fails("export_note", {{"id", "nope"}, {"format", "html"}}), "Note with id nope not found");
  EXPECT_EQ(fails("export_note", {{"id", note.at("id")}, {"format", "docx"}}), "Định dạng không được hỗ trợ: docx");
  // HTML is accepted for a single note but not for the whole collection.
  EXPECT_EQ(fails("export_all_notes", {{"format", "html"}}), "Định dạng không được hỗ trợ: html");
  ok("delete_note", {{"id", note.at("id")}});
  EXPECT_EQ(fails("export_all_notes", {{"format", "markdown"}}), "Chưa có ghi chú nào để xuất");
  // None of the refusals so far left a file behind.
  EXPECT_TRUE(testing::names_in(documents_dir()).empty());
  fs::remove_all(documents_dir());
  EXPECT_EQ(fails("export_all_notes", {{"format", "markdown"}}), "Không tìm thấy thư mục Documents");
  // The note was deleted above, yet the missing folder is what gets reported.
  EXPECT_EQ(fails("export_note", {{"id", note.at("id")}, {"format", "markdown"}}), "Không tìm thấy thư mục Documents");
}

}  // namespace
}  // namespace tovalnex
