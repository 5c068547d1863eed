#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tovalnex {

// The address an image of the note gets in the Markdown; no value leaves only its alt text.
using MarkdownImageLink = std::function<std::optional<std::string>(std::string_view src)>;

// GitHub-flavoured Markdown for a note's HTML: headings, bold, italic, strike (~~), lists, the
// editor's "☐ "/"☑ " lines as task items, quotes, code, links (http, https, mailto), rules and
// tables. Colours and other styling are dropped, and text Markdown would read as markup is
// escaped, so that reading the result back gives the same text. Fails for markup nested too deep.
Result<std::string> html_to_markdown(std::string_view html, const MarkdownImageLink& image_link);

}  // namespace tovalnex
