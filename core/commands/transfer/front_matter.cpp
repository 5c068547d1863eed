/*
 * Writes and reads the small key and value block at the top of a Markdown file. Writing quotes
 * texts as JSON strings, and reading accepts those as well as single-quoted and plain values, line
 * by line. The reader collects fields until a closing marker and returns the remaining text as a
 * view into its input. If no closing marker turns up within the size bound, the collected fields
 * are thrown away and the input comes back whole.
 */
#include "core/commands/transfer/front_matter.hpp"

#include "core/base/json.hpp"

namespace tovalnex {
namespace {

// Bounds where a line may begin, counted after the opening marker, so a file that merely starts
// with a rule is not scanned to its end.
constexpr std::size_t kMaxFrontMatterBytes = std::size_t{64} * 1024;

std::string json_quoted(std::string_view text) {
  // Invalid UTF-8 is replaced instead of throwing, and line breaks are escaped, which keeps a
  // value on its one line.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> scalar(std::string_view value) {
  value = trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    // Exceptions are turned off, so malformed text yields a value that is not a string and the
    // field stays unset.
    const Json parsed = Json::parse(value, nullptr, false);
    if (parsed.is_string()) return parsed.get<std::string>();
    return std::nullopt;
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    std::string out;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // A doubled quote stands for one: 'it''s' reads as it's.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  // A plain scalar ends before a comment.
  if (const std::size_t comment = value.find(" #"); comment != std::string_view::npos)
    value = trim(value.substr(0, comment));
  // A bare key gives no value, whereas a quoted empty string gives an empty one.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string write_front_matter(const FrontMatter& matter) {
  std::string out = "---\n";
  auto line = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) out += std::string(key) + ": " + json_quoted(*value) + '\n';
  };
  line("title", matter.title);
  line("id", matter.id);
  line("created", matter.created);
  line("updated", matter.updated);
  if (matter.pinned) out += *matter.pinned ? "pinned: true\n" : "pinned: false\n";
  out += "---\n";
  return out;
}

std::pair<FrontMatter, std::string_view> read_front_matter(std::string_view text) {
  FrontMatter matter;
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // Returns the original text, byte order mark included.
  if (!rest.starts_with("---\n") && !rest.starts_with("---\r\n")) return {matter, text};
  rest.remove_prefix(rest.find('\n') + 1);
  std::size_t start = 0;
  while (start < rest.size() && start <= kMaxFrontMatterBytes) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) end = rest.size();
    // Trimming also removes the carriage return of Windows line ends, so the closing marker
    // matches there too.
    const std::string_view line = trim(rest.substr(start, end - start));
    // A closing marker on the last line may lack a line break; without the bound, substr would be
    // asked to start past the end and throw.
    const std::size_t next = std::min(end + 1, rest.size());
    if (line == "---" || line == "...") return {matter, rest.substr(next)};
    const std::size_t colon = line.find(':');
    // The first colon divides, so the colons in "created: 2024-01-01T12:00:00Z" stay in the value.
    if (colon != std::string_view::npos) {
      const std::string_view key = trim(line.substr(0, colon));
      const std::optional<std::string> value = scalar(line.substr(colon + 1));
      if (key == "title") matter.title = value;
      if (key == "id") matter.id = value;
      // Both spellings fill one field; the later line wins.
      if (key == "created" || key == "date") matter.created = value;
      if (key == "updated" || key == "modified") matter.updated = value;
      // Other values, such as "no", count as false, while a missing value leaves the field unset.
      if (key == "pinned" && value) matter.pinned = *value == "true" || *value == "yes";
    }
    start = end + 1;
  }
  // Never closed: not front matter after all.
  return {FrontMatter{}, text};
}

}  // namespace tovalnex
