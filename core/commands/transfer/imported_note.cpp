/*
 * Small converters from foreign text to note fields: a date to an app timestamp, text to a title,
 * and text to HTML paragraphs.
 */
#include "core/commands/transfer/imported_note.hpp"

#include "core/base/unicode_text.hpp"
#include "core/commands/store/stamp.hpp"
#include "core/commands/transfer/html_tree.hpp"

namespace tovalnex {

std::optional<std::string> imported_timestamp(std::string_view text) {
  text = trim_white_space(text);
  if (auto stamp = app_timestamp_of(text)) return stamp;
  // Only text of exactly ten characters, the length of "2024-03-05", is taken this way; anything
  // longer or shorter gives no value.
  if (auto seconds = parse_timestamp(text); seconds && text.size() == 10) return format_timestamp(*seconds);
  return std::nullopt;
}

std::string title_from_text(std::string_view text) {
  constexpr std::size_t kTitleCharacters = 50;
  text = trim_white_space(text);
  const std::size_t end = text.find('\n');
  const std::string_view line = trim_white_space(text.substr(0, end));
  std::string title;
  std::size_t count = 0;
  for_each_code_point(line, [&](char32_t, std::string_view bytes) {
    // Counts code points, not bytes, so a multi-byte character is never cut in half.
    if (count++ < kTitleCharacters) title.append(bytes);
  });
  return title;
}

std::string text_to_html(std::string_view text) {
  std::string html;
  std::size_t start = 0;
  // With <= an empty text still gives one "<p><br></p>", and "a\n" gives two paragraphs, the
  // second empty.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    html += "<p>";
    if (line.empty()) {
      html += "<br>";
    } else {
      append_escaped_text(html, line);
    }
    html += "</p>";
    start = end + 1;
  }
  return html;
}

}  // namespace tovalnex
