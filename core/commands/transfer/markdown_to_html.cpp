/*
 * Converts GitHub-flavoured Markdown to HTML with cmark-gfm and offers two scans that estimate,
 * before any parsing, how deep and how costly a text would be. Both scans go over the text once,
 * line by line, keep nothing between calls and give up as soon as their bound is passed. The
 * conversion runs neither scan itself, so a caller that needs the bounds has to apply them first.
 */
#include "core/commands/transfer/markdown_to_html.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tovalnex {

// Each line is judged alone, from its leading marks. With limit 2, "> - 1. x" counts '>' as 1, "-"
// as 2 and "1." as 3, and the answer is false; "> - x" passes.
bool markdown_nesting_within(std::string_view markdown, int limit) {
  std::size_t start = 0;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    int levels = 0;
    std::size_t i = 0;
    // The end of the line counts as blank, so a lone "-" is taken as an empty list item and still
    // opens a level.
    auto blank = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
    for (;;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size()) break;
      if (line[i] == '>') {
        ++i;
      } else if ((line[i] == '-' || line[i] == '*' || line[i] == '+') && blank(i + 1)) {
        i += 1;
      } else if (line[i] >= '0' && line[i] <= '9') {
        // At most nine digits are taken, as in CommonMark. In "1234567890. x" the scan stops at
        // the tenth digit, which is neither '.' nor ')', and no level is counted.
        std::size_t digits = i;
        while (digits < line.size() && digits - i < 9 && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits >= line.size() || (line[digits] != '.' && line[digits] != ')') || !blank(digits + 1)) break;
        i = digits + 1;
      } else {
        break;
      }
      if (++levels > limit) return false;
    }
  }
  return true;
}

namespace {

constexpr std::size_t kMaxTableColumns = 256;
constexpr std::size_t kMaxTableCells = 500'000;
// Pairs of brackets within one paragraph, summed: about half a second of the parser's time.
constexpr std::uint64_t kMaxBracketWork = 400'000'000;

bool is_table_delimiter_row(std::string_view line) {
  return line.find('|') != std::string_view::npos && line.find('-') != std::string_view::npos &&
         line.find_first_not_of("|-: \t") == std::string_view::npos;
}

// "- ", "* ", "+ ", "1. ", "1) " (a little more: digits before any '.' or ')').
bool starts_list_item(std::string_view line) {
  if (line.size() > 1 && (line[0] == '-' || line[0] == '*' || line[0] == '+')) return line[1] == ' ' || line[1] == '\t';
  const std::size_t digits = line.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos && (line[digits] == '.' || line[digits] == ')');
}

}  // namespace

bool markdown_cost_within(std::string_view markdown) {
  std::uint64_t bracket_work = 0;
  std::uint64_t brackets = 0;  // in the paragraph so far
  // Summed over all tables of the text and not reset between them, so many small tables are
  // bounded like one large one.
  std::size_t cells = 0;
  std::size_t table_columns = 0;  // of the table the line is in; 0 outside one
  bool fenced = false;
  // Squares are summed per paragraph: one with 20,000 brackets costs exactly 400,000,000 and
  // passes, one with 20,001 fails, while two with 10,000 each cost 200,000,000 together.
  auto end_paragraph = [&] {
    bracket_work += brackets * brackets;
    brackets = 0;
    return bracket_work <= kMaxBracketWork;
  };
  std::size_t start = 0;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    // Quote marks and indentation say nothing of the cost: what follows them does.
    line.remove_prefix(std::min(line.find_first_not_of("> \t\r"), line.size()));
    if (line.starts_with("```") || line.starts_with("~~~")) {
      fenced = !fenced;
      if (!end_paragraph()) return false;
      continue;
    }
    if (fenced) continue;  // code is not parsed for inlines
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      table_columns = 0;
      if (!end_paragraph()) return false;
      continue;
    }
    const std::size_t pipes = static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'));
    const bool new_table = table_columns == 0 && is_table_delimiter_row(line);
    // Outer pipes are counted as if they parted columns: "|---|---|" has three pipes and is taken
    // as 4 columns, which errs on the high side.
    if (new_table) table_columns = pipes + 1;
    // A list item, a heading and each table row are paragraphs of their own.
    const bool starts_block = table_columns > 0 || line.starts_with('#') || starts_list_item(line);
    if (starts_block && !end_paragraph()) return false;
    if (table_columns > 0) {
      if (pipes + 1 > kMaxTableColumns) return false;
      // The header and the delimiter row, then each row padded out to the header's columns.
      cells += std::max(table_columns, pipes + 1) * (new_table ? 2 : 1);
      // A 100-column table adds 200 at its delimiter row and at least 100 for each later row, even
      // one holding a single cell.
      if (cells > kMaxTableCells) return false;
    }
    // Added only after the check above has closed the previous paragraph, so a list item's own
    // brackets count towards that item.
    brackets += static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '['));
  }
  // The last paragraph may have no blank line after it; without this call its brackets would go
  // uncounted.
  return end_paragraph();
}

std::string markdown_to_html(std::string_view markdown) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

  const int options = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
  for (const char* name : std::array{"strikethrough", "table", "tasklist", "autolink"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(cmark_parser_finish(parser.get()), cmark_node_free);
  // The extension list belongs to the parser, which therefore has to stay alive until the HTML is
  // rendered.
  char* html = cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out(html != nullptr ? html : "");
  std::free(html);  // NOLINT(cppcoreguidelines-no-malloc): cmark allocates with malloc
  return out;
}

}  // namespace tovalnex
