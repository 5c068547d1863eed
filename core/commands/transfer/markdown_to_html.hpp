#pragma once

#include <string>
#include <string_view>

namespace tovalnex {

// HTML for GitHub-flavoured Markdown (cmark-gfm with strikethrough, tables, task lists and
// autolinks). Raw HTML and unsafe link schemes are left out by the renderer; the result is still
// meant for clean_note_html, which also turns task items into the editor's "☐ "/"☑ " lines.
std::string markdown_to_html(std::string_view markdown);

// Whether no line opens more than `limit` quotes and list items, judged by the marks at its start
// ('>', "- ", "* ", "+ ", "1. ", "1) "). The parser keeps an open block for each, so a line of a
// million '>' would cost a million blocks.
bool markdown_nesting_within(std::string_view markdown, int limit);

// Whether the parser's work and output stay near the size of `markdown`. On some inputs they do
// not: brackets ("![" openers) cost it the square of their number in one paragraph, a table row
// the square of its cells, and a table's output is its rows times its header's columns, however
// short its rows are. Judged from the lines alone, erring on the side of more.
bool markdown_cost_within(std::string_view markdown);

}  // namespace tovalnex
