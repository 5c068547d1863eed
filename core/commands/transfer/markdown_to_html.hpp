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

}  // namespace tovalnex
