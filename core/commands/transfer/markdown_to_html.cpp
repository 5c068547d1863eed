#include "core/commands/transfer/markdown_to_html.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tovalnex {

bool markdown_nesting_within(std::string_view markdown, int limit) {
  std::size_t start = 0;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    int levels = 0;
    std::size_t i = 0;
    auto blank = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
    for (;;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size()) break;
      if (line[i] == '>') {
        ++i;
      } else if ((line[i] == '-' || line[i] == '*' || line[i] == '+') && blank(i + 1)) {
        i += 1;
      } else if (line[i] >= '0' && line[i] <= '9') {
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
  char* html = cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out(html != nullptr ? html : "");
  std::free(html);  // NOLINT(cppcoreguidelines-no-malloc): cmark allocates with malloc
  return out;
}

}  // namespace tovalnex
