/*
 * Checks the conversions a note goes through on its way into and out of files: HTML to Markdown,
 * Markdown to HTML, the cleaning of foreign HTML, portable file names and the front matter block.
 * Most tests are tables of input and exact output, run through two helpers that turn a failed
 * conversion into a reported failure. Markdown on its way in passes the converter first and the
 * cleaner second, so html_of shows what both leave together. Other tests guard the depth limits,
 * with markup that is far deeper than it looks, and read exported text back to see that nothing
 * changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/commands/transfer/file_names.hpp"
#include "core/commands/transfer/front_matter.hpp"
#include "core/commands/transfer/html_clean.hpp"
#include "core/commands/transfer/html_to_markdown.hpp"
#include "core/commands/transfer/markdown_to_html.hpp"

namespace tovalnex {
namespace {

// Usually an input and its expected output. The test of names compared by Windows and macOS uses
// the two fields as a pair of names that count as equal.
struct Case {
  std::string in;
  std::string out;
};

// Image addresses pass through unchanged, so the tables show the conversion alone. A failure is
// recorded and gives an empty text, which lets the loop go on to the next row.
std::string markdown_of(const std::string& html) {
  auto markdown = html_to_markdown(html, [](std::string_view src) { return std::optional<std::string>(src); });
  EXPECT_TRUE(markdown.ok()) << html;
  return markdown.ok() ? *markdown : "";
}

// Runs the cleaner after the converter, so expected values are in the cleaner's spelling. The
// false marks an image as not local, which keeps data-local-path out of the output.
std::string html_of(const std::string& markdown) {
  auto html = clean_note_html(markdown_to_html(markdown), [](std::string_view src) {
    return std::optional<ImageSource>({std::string(src), false});
  });
  EXPECT_TRUE(html.ok()) << markdown;
  return html.ok() ? *html : "";
}

TEST(HtmlToMarkdownTest, WritesEachConstruct) {
  // Code is fenced by one more backtick than the longest run inside it: x`y needs two, and a block
  // that holds three needs four. A link address with a blank goes into angle brackets, since a
  // blank would end it. A delimiter beside an inner blank would not be read as bold, which is why
  // " bold " gives its blanks to the text around it.
  const std::vector<Case> cases = {
      {"<h1>Title</h1>", "# Title\n"},
      {"<h3>Three</h3>", "### Three\n"},
      {"<p>a <b>bold</b> and <strong>strong</strong></p>", "a **bold** and **strong**\n"},
      {"<p><i>it</i> <em>em</em></p>", "*it* *em*\n"},
      {"<p><s>gone</s> <del>del</del> <strike>old</strike></p>", "~~gone~~ ~~del~~ ~~old~~\n"},
      // Spaces inside the tags move outside the delimiters.
      {"<p>x<b> bold </b>y</p>", "x **bold** y\n"},
      {"<ul><li>one</li><li>two</li></ul>", "- one\n- two\n"},
      {"<ol><li>one</li><li>two</li></ol>", "1. one\n2. two\n"},
      {"<ol start=\"7\"><li>seven</li></ol>", "7. seven\n"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", "- a\n  - b\n"},
      {"<div>☐ buy milk</div><div>☑ bread</div>", "- [ ] buy milk\n- [x] bread\n"},
      {"<blockquote><p>quoted</p><p>more</p></blockquote>", "> quoted\n>\n> more\n"},
      {"<p>use <code>a*b</code></p>", "use `a*b`\n"},
      {"<p><code>x`y</code></p>", "``x`y``\n"},
      {"<pre><code>int main() {\n  return 0;\n}\n</code></pre>", "```\nint main() {\n  return 0;\n}\n```\n"},
      {"<pre>``` fence</pre>", "````\n``` fence\n````\n"},
      {"<p><a href=\"https://example.org/a\">link</a></p>", "[link](https://example.org/a)\n"},
      {"<p><a href=\"https://example.org/a b\">sp</a></p>", "[sp](<https://example.org/a b>)\n"},
      {"<p><a href=\"mailto:an@example.org\">mail</a></p>", "[mail](mailto:an@example.org)\n"},
      // Links the app does not follow keep their text only.
      {"<p><a href=\"javascript:alert(1)\">x</a> <a href=\"file:///etc\">f</a></p>", "x f\n"},
      {"<p>a</p><hr><p>b</p>", "a\n\n---\n\nb\n"},
      {"<p>line one<br>line two</p>", "line one\\\nline two\n"},
      {"<p><span style=\"color:red\">red</span> <font color=\"blue\">blue</font></p>", "red blue\n"},
      {"<p><img src=\"images/a.png\" alt=\"pic\"></p>", "![pic](images/a.png)\n"},
      {"<table><tr><th>h1</th><th>h2</th></tr><tr><td>a</td><td>b</td></tr></table>",
       "| h1 | h2 |\n| --- | --- |\n| a | b |\n"},
      {"<div>first</div><div>second</div>", "first\n\nsecond\n"},
      {"<p>  </p><p><b></b></p>", ""},
      {"<script>alert(1)</script><p>ok</p>", "ok\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_of(c.in), c.out) << c.in;
}

TEST(HtmlToMarkdownTest, EscapesWhatMarkdownWouldRead) {
  // Some characters matter only at the start of a line: "2024." is escaped there, "2.0" within a
  // sentence is not. A line break in the paragraph starts such a line again, as the row with <br>
  // shows. Entities are decoded first, so &amp;amp; is the visible text &amp; and its ampersand
  // needs a backslash, or a reader would decode it once more.
  const std::vector<Case> cases = {
      {"<p>2024. was a year</p>", "2024\\. was a year\n"},
      {"<p>1) first</p>", "1\\) first\n"},
      {"<p>version 2.0 here</p>", "version 2.0 here\n"},
      {"<p># not a heading</p>", "\\# not a heading\n"},
      {"<p>- not a list</p>", "\\- not a list\n"},
      {"<p>+ plus</p>", "\\+ plus\n"},
      {"<p>= under</p>", "\\= under\n"},
      {"<p>&gt; not a quote</p>", "\\> not a quote\n"},
      {"<p>a * b * c</p>", "a \\* b \\* c\n"},
      {"<p>snake_case_name</p>", "snake\\_case\\_name\n"},
      {"<p>[not](a link)</p>", "\\[not\\](a link)\n"},
      {"<p>`tick` ~tilde~ a|b</p>", "\\`tick\\` \\~tilde\\~ a\\|b\n"},
      {"<p>&lt;b&gt; &amp;amp; back\\slash</p>", "\\<b\\> \\&amp; back\\\\slash\n"},
      {"<p>a<br>2024. again</p>", "a\\\n2024\\. again\n"},
      {"<p>- <b>x</b></p>", "\\- **x**\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_of(c.in), c.out) << c.in;
}

// What the export escapes reads back as the same text.
TEST(HtmlToMarkdownTest, EscapedTextReadsBackUnchanged) {
  // Written as the inside of a paragraph in the cleaner's own spelling, with entities such as
  // &gt;, because each text is also the expected result.
  const std::vector<std::string> texts = {
      "2024. was a year",
      "1) first",
      "# hash",
      "- dash",
      "+ plus",
      "&gt; quote",
      "a * b _ c",
      "[x](y)",
      "`tick` ~~no~~ a|b",
      "&lt;b&gt; &amp;amp; back\\slash",
      "= rule",
      "***",
      "---",
  };
  for (const std::string& text : texts) {
    // Goes the full circle: HTML to Markdown with escapes, then through the Markdown reader and
    // the cleaner. The newline at the end is added by the Markdown reader.
    EXPECT_EQ(html_of(markdown_of("<p>" + text + "</p>")), "<p>" + text + "</p>\n") << text;
  }
}

TEST(HtmlToMarkdownTest, RefusesMarkupNestedTooDeep) {
  std::string html;
  // None of these is closed, so the text sits 5000 levels deep. The converter has to answer with
  // an error rather than recurse that far.
  for (int i = 0; i < 5000; ++i) html += "<div>";
  html += "deep";
  auto markdown = html_to_markdown(html, {});
  ASSERT_FALSE(markdown.ok());
  EXPECT_EQ(markdown.error(), "Nội dung lồng nhau quá sâu");
}

// An end tag that closes nothing open leaves the parser's nesting as it was: it cannot pay for
// the elements opened around it.
TEST(HtmlNestingTest, StrayEndTagsDoNotHideDepth) {
  // Nor does one inside what the parser reads as text: an attribute, a comment, a text element.
  for (const std::string unit :
       {"<div></i>", "<blockquote></span></b>", "<ul><li></p>", "<div><b title=\"</div>\">", "<div><!-- > </div> -->",
        "<div><textarea></textareax></div></textarea>", "<div><title></div></title>"}) {
    std::string html;
    // Each unit leaves at least one element open, so 300 of them nest at least 300 deep. In the
    // attribute row the </div> is part of a quoted value; in the textarea row </textareax> is
    // another name, so the </div> after it is still text.
    for (int i = 0; i < 300; ++i) html += unit;
    html += "bottom";
    auto cleaned = clean_note_html(html, {});
    ASSERT_FALSE(cleaned.ok()) << unit;
    EXPECT_EQ(cleaned.error(), "Nội dung lồng nhau quá sâu");
    EXPECT_FALSE(html_to_markdown(html, {}).ok()) << unit;
  }
  // End tags that do close what is open keep counting as before, however the parser finds them.
  for (const std::string unit : {"<div><b>x</b></i></div>", "<div><!---></div>", "<div a=b=\"x></div>\">"}) {
    std::string flat;
    // Here every </div> is a real end tag. The comment <!---> is already closed by its own
    // characters, and in a=b="x the quote stands inside an unquoted value, which ends at the next
    // >. The depth thus returns to zero after each unit.
    for (int i = 0; i < 300; ++i) flat += unit;
    EXPECT_TRUE(clean_note_html(flat, {}).ok()) << unit;
  }
}

// A formatting element that a block's end tag, or the start of the next block, closes stays
// active: the parser opens it again in every later block, so that N of them give N levels in each
// and N times the elements.
TEST(HtmlNestingTest, FormattingTheParserReopensCounts) {
  const auto times = [](int count, const std::function<std::string(int)>& unit) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit(i);
    return out;
  };
  // The differing ids matter: an HTML parser keeps at most three identical formatting elements
  // active, so without them the 40 or 90 tags would shrink to three.
  const auto bold = [](int i) { return "<b id=\"" + std::to_string(i) + "\">"; };
  const std::string blocks = times(1000, [](int) { return "<p>x</p>"; });
  // The three shapes close the block in different ways: by its end tag, by the next <p>, and by
  // the next <li>. In the first, 40 bold elements come back in each of 1000 paragraphs, which
  // makes 40,000 elements out of 40 tags.
  const std::vector<std::string> hostile = {
      times(40, [&](int i) { return "<p>" + bold(i) + "</p>"; }) + blocks,
      times(90, [&](int i) { return "<p>" + bold(i) + "x"; }) + "</p>" + blocks,
      "<ul>" + times(90, [&](int i) { return "<li>" + bold(i) + "x"; }) + times(1000, [](int) { return "<li>x</li>"; }),
  };
  for (const std::string& html : hostile) {
    auto cleaned = clean_note_html(html, {});
    // The streamed text is evaluated only when the assertion fails, which is when cleaned does
    // hold a value.
    ASSERT_FALSE(cleaned.ok()) << html.substr(0, 80) << " gave " << cleaned->size() << " bytes";
    EXPECT_EQ(cleaned.error(), "Nội dung lồng nhau quá sâu");
  }
  // Closed by their own end tags, even after the block; one left open; cells, which end what
  // they hold.
  const std::vector<std::string> sound = {
      times(40, [&](int i) { return "<p>" + bold(i) + "</p></b>"; }) + blocks,
      "<p><b>bold" + blocks,
      times(100, [](int) { return "<table><tr><td><b>x</td><td><i>y</td></tr></table>"; }) + blocks,
  };
  // The 100 tables leave <b> and <i> open in their cells, but a parser drops formatting opened in
  // a cell when the cell ends, so the blocks after them start with none. The single open <b> adds
  // just one level to each block.
  for (const std::string& html : sound) EXPECT_TRUE(clean_note_html(html, {}).ok()) << html.substr(0, 80);
}

TEST(MarkdownToHtmlTest, ReadsGithubMarkdownIntoTheEditorsForm) {
  // A list of task items becomes paragraphs that start with a box sign, tight or loose alike,
  // while a plain list stays a list. Heading cells come out as td. Raw HTML in the Markdown is
  // dropped, so a line that holds nothing else gives an empty result.
  const std::vector<Case> cases = {
      {"# Title", "<h1>Title</h1>\n"},
      {"**b** *i* ~~s~~", "<p><strong>b</strong> <em>i</em> <del>s</del></p>\n"},
      {"- [ ] open\n- [x] done", "<p>☐ open</p><p>☑ done</p>\n"},
      {"- [ ] open\n\n- [x] done loose", "<p>☐ open</p><p>☑ done loose</p>\n"},
      {"- plain\n- list", "<ul>\n<li>plain</li>\n<li>list</li>\n</ul>\n"},
      {"> quote", "<blockquote>\n<p>quote</p>\n</blockquote>\n"},
      {"see https://example.org", "<p>see <a href=\"https://example.org\">https://example.org</a></p>\n"},
      {"[x](javascript:alert(1))", "<p>x</p>\n"},
      {"<script>alert(1)</script>\n\ntext", "<p>text</p>\n"},
      {"<img src=x onerror=alert(1)>", ""},
      {"| a | b |\n|---|---|\n| 1 | 2 |",
       "<table>\n<thead>\n<tr>\n<td>a</td>\n<td>b</td>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n"
       "</tbody>\n</table>\n"},
      {"```\ncode *x*\n```", "<pre><code>code *x*\n</code></pre>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_of(c.in), c.out) << c.in;
}

TEST(MarkdownToHtmlTest, NestingIsJudgedBeforeParsing) {
  // The marks stand on the second line, so a check that looked only at how the text begins would
  // miss them.
  const auto nested = [](const std::string& mark, int times) {
    std::string line;
    for (int i = 0; i < times; ++i) line += mark;
    return "intro\n" + line + "text\n";
  };
  // The limit itself is still allowed: 200 quotes pass and 201 do not.
  EXPECT_TRUE(markdown_nesting_within(nested("> ", 200), 200));
  EXPECT_FALSE(markdown_nesting_within(nested("> ", 201), 200));
  // A quote mark opens a level without a blank after it. A dash needs the blank, which is why the
  // last check below accepts 100,000 of them.
  EXPECT_FALSE(markdown_nesting_within(nested(">", 100000), 200));
  EXPECT_FALSE(markdown_nesting_within(nested("- ", 201), 200));
  EXPECT_FALSE(markdown_nesting_within(nested("1. ", 201), 200));
  // Text that merely starts with such characters opens nothing.
  EXPECT_TRUE(markdown_nesting_within(std::string(100000, '-') + "\n" + std::string(100000, '7') + "\n", 200));
  EXPECT_TRUE(markdown_nesting_within(nested("-", 100000), 200));
}

TEST(CleanNoteHtmlTest, KeepsOnlyWhatIsSafe) {
  // Unknown elements go but their text stays, except for scripts and styles, whose text goes too.
  // An address is judged with blanks, tabs and case ignored, as " JaVa\tscript:" would still run
  // in a browser. Styles are kept declaration by declaration: position is dropped from the first
  // span and its color stays. The image keeps width 10 but loses height 9px, which is not a bare
  // number.
  const std::vector<Case> cases = {
      {"<p onclick=\"x()\" class=\"c\">a</p>", "<p>a</p>"},
      {"<script>bad()</script><style>p{}</style><p>ok</p>", "<p>ok</p>"},
      {"<iframe src=\"https://x\"></iframe><form><input name=q></form>", ""},
      {"<a href=\"javascript:x()\">j</a><a href=\" JaVa\tscript:x()\">k</a>", "jk"},
      {"<a href=\"https://a.org\" onmouseover=\"x\">a</a>", "<a href=\"https://a.org\">a</a>"},
      {"<span style=\"color:red;position:fixed\">s</span>", "<span style=\"color: red\">s</span>"},
      {"<span style=\"color: rgb(1, 2, 3); background-color: #ff0; font-weight: 700\">s</span>",
       "<span style=\"color: rgb(1, 2, 3); background-color: #ff0; font-weight: 700\">s</span>"},
      {"<span style=\"background-color: url(https://x); color: expression(alert(1)); color: red\\9\">s</span>",
       "<span>s</span>"},
      {"<span style=\"background: url(https://x)\">s</span><p style=\"color:red\">p</p>", "<span>s</span><p>p</p>"},
      {"<img src=\"https://x.org/a.png\" onerror=\"x\" width=\"10\" height=\"9px\">",
       "<img src=\"https://x.org/a.png\" width=\"10\">"},
      {"<img src=\"javascript:x\" alt=\"alt text\">", "alt text"},
      {"<div><en-todo checked=\"true\"></en-todo>done<br/></div><div><en-todo></en-todo>open</div>",
       "<div>☑ done<br></div><div>☐ open</div>"},
      {"<en-media type=\"application/pdf\" hash=\"ab\"/>", ""},
      {"<center><font color=red>x</font></center>", "x"},
      {"<!-- comment --><p>a &amp; b &lt;c&gt;</p>", "<p>a &amp; b &lt;c&gt;</p>"},
  };
  // Answering nullopt refuses an image, and the cleaner then leaves its alt text in its place.
  const ImageRewriter https_only = [](std::string_view src) -> std::optional<ImageSource> {
    if (src.starts_with("https://")) return ImageSource{std::string(src), false};
    return std::nullopt;
  };
  for (const Case& c : cases) {
    auto cleaned = clean_note_html(c.in, https_only);
    ASSERT_TRUE(cleaned.ok()) << c.in;
    EXPECT_EQ(*cleaned, c.out) << c.in;
  }
}

TEST(CleanNoteHtmlTest, MarksLocalImagesAsThePageDoes) {
  auto cleaned = clean_note_html("<p><en-media type=\"image/png\" hash=\"AB12\"/></p>", [](std::string_view src) {
    // An embedded resource has no address, so the rewriter gets its hash in lower case behind a
    // fixed prefix: AB12 arrives as enex-media:ab12.
    EXPECT_EQ(src, "enex-media:ab12");
    // The true marks the file as local, which makes the cleaner repeat the path in
    // data-local-path.
    return std::optional<ImageSource>({"/data/images/1_a.png", true});
  });
  ASSERT_TRUE(cleaned.ok());
  EXPECT_EQ(*cleaned, "<p><img src=\"/data/images/1_a.png\" data-local-path=\"/data/images/1_a.png\"></p>");
}

TEST(FileNamesTest, MakesPortableNames) {
  // Each forbidden character becomes one underscore, and blanks and dots at the ends are trimmed;
  // a name with nothing left gets the fallback. Windows device names are recognised by the part
  // before the dot, whatever the case and even with a blank before the dot. That part must match
  // whole, so CONSOLE is left alone.
  const std::vector<Case> cases = {
      {"Shopping list", "Shopping list"},
      {"Ghi chú tiếng Việt", "Ghi chú tiếng Việt"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\nnew", "tab_here_new"},
      {"trailing dots...", "trailing dots"},
      {"  spaces  ", "spaces"},
      {"...", "Tovalnex"},
      {"", "Tovalnex"},
      {"Không có tiêu đề", "Tovalnex"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Lpt9", "_Lpt9"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"nul .md", "_nul .md"},
  };
  for (const Case& c : cases) EXPECT_EQ(portable_file_base(c.in), c.out) << c.in;
}

TEST(FileNamesTest, CutsLongTitlesAtWholeCharacters) {
  std::string title;
  for (int i = 0; i < 80; ++i) title += "ệ";  // 3 bytes each
  // The title has 240 bytes. 33 letters take 99, and the next would end at 102, beyond the limit
  // of 100, so the name stops at 99 instead of splitting a letter.
  const std::string base = portable_file_base(title, 100);
  EXPECT_EQ(base.size(), 99u);
  EXPECT_EQ(base.substr(0, 3), "ệ");
  // The cut at 100 bytes leaves the blank at the end, which must go as well. Trimming therefore
  // has to come after the cut.
  EXPECT_EQ(portable_file_base(std::string(99, 'a') + " .x", 100), std::string(99, 'a'));
}

TEST(FileNamesTest, NamesAreUniqueIgnoringCase) {
  NameSet names;
  // A claim records the name it returns. The number goes before the extension and counts up until
  // the whole name is free; since the extension is part of that name, Note.html does not clash
  // with Note.md.
  EXPECT_EQ(names.claim("Note", ".md"), "Note.md");
  EXPECT_EQ(names.claim("note", ".md"), "note (2).md");
  EXPECT_EQ(names.claim("NOTE", ".md"), "NOTE (3).md");
  EXPECT_EQ(names.claim("Note", ".html"), "Note.html");
  EXPECT_TRUE(names.contains("NOTE.MD"));
}

// Windows and macOS compare names ignoring the case of every letter, macOS also ignoring how
// accents are composed: a Vietnamese title differing only so would overwrite another on unzipping.
TEST(FileNamesTest, NamesAreUniqueAsWindowsAndMacosCompareThem) {
  const std::vector<Case> cases = {
      {"Ăn sáng", "ĂN SÁNG"}, {"Đà Nẵng", "đà nẵng"}, {"Ghi ch\u00fa", "Ghi chu\u0301"},  // composed and decomposed ú
  };
  for (const Case& c : cases) {
    // A new set for every pair, so that names from one row cannot take those of another.
    NameSet names;
    EXPECT_EQ(names.claim(c.in, ".md"), c.in + ".md");
    // Only the comparison ignores case and composition; the name handed back keeps the spelling it
    // was claimed with.
    EXPECT_EQ(names.claim(c.out, ".md"), c.out + " (2).md") << c.in;
    EXPECT_TRUE(names.contains(c.in + ".md"));
  }
}

TEST(FrontMatterTest, RoundTripsAnyTitle) {
  FrontMatter matter;
  // Quotes, a backslash, a # after a blank and three dashes would each break a value written
  // plainly, so the writer has to quote and escape the title.
  matter.title = "Say \"hi\": #1 \\ ☐ ---";
  matter.id = "3f9a0c1e-0000-4000-8000-000000000000";
  matter.created = "2024-01-02T03:04:05+00:00";
  matter.updated = "2024-02-03T04:05:06.250+00:00";
  matter.pinned = true;
  const std::string text = write_front_matter(matter) + "\nbody\n";
  const auto [read, body] = read_front_matter(text);
  EXPECT_EQ(read.title, matter.title);
  EXPECT_EQ(read.id, matter.id);
  EXPECT_EQ(read.created, matter.created);
  EXPECT_EQ(read.updated, matter.updated);
  EXPECT_EQ(read.pinned, true);
  // The line break that ends the closing dashes belongs to the block. The blank line after it is
  // part of the body and is returned unchanged.
  EXPECT_EQ(body, "\nbody\n");
}

TEST(FrontMatterTest, ReadsOtherToolsPlainForms) {
  // An unquoted value ends before a blank followed by #. The key date is taken as the creation
  // time with its text unchanged, yes counts as true, and keys it has no field for, such as tags,
  // are passed over without spoiling the rest.
  const auto [read, body] = read_front_matter(
      "---\ntitle: Plain words # note\ndate: 2023-05-06\n"
      "tags: [a, b]\npinned: yes\nx: 'it''s'\n---\n# Body");
  EXPECT_EQ(read.title, "Plain words");
  EXPECT_EQ(read.created, "2023-05-06");
  EXPECT_EQ(read.pinned, true);
  EXPECT_EQ(body, "# Body");
  // Never closed, or not at the very top: no front matter.
  EXPECT_FALSE(read_front_matter("---\ntitle: x\nno end").first.title);
  // A single empty line before the first dashes is enough to make the whole text body.
  EXPECT_FALSE(read_front_matter("\n---\ntitle: x\n---\n").first.title);
}

}  // namespace
}  // namespace tovalnex
