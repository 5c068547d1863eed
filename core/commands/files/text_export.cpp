/*
 * Turns a note's title and HTML into a dated plain-text file. The HTML is reduced to text, put
 * under the title and a rule, and written under a name built from the same title and a local time.
 * The time is handed down from the entry point that looks up the Documents folder, so the steps
 * below it work for whatever folder and time they are given.
 */
#include "core/commands/files/text_export.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "core/base/durable_file.hpp"
#include "core/base/unicode_text.hpp"
#include "core/base/utf8.hpp"

namespace tovalnex {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxBaseCharacters = 80;
constexpr std::size_t kMinRuleLength = 20;

// Copies the stretches between matches into a new string, so inserted text is not searched again.
// `from` must not be empty: an empty one matches without moving `start`, and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
  }
  // A match moves `start` past 0, so 0 here means there was none and the text stays as it is.
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

// Only these exact spellings: the editor writes them, and a capitalised or attributed tag is
// deliberately left to the tag removal below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kBlockEnds = {{
    {"<br>", "\n"},
    {"<br/>", "\n"},
    {"<br />", "\n"},
    {"</p>", "\n"},
    {"</div>", "\n"},
    {"</li>", "\n"},
    {"</h1>", "\n"},
    {"</h2>", "\n"},
    {"</h3>", "\n"},
    {"</h4>", "\n"},
    {"</blockquote>", "\n"},
    {"</pre>", "\n"},
    {"</tr>", "\n"},
    {"</td>", "\t"},
    {"</th>", "\t"},
}};

constexpr std::array<std::pair<std::string_view, char>, 6> kReferences = {{
    {"&nbsp;", ' '},
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&#39;", '\''},
}};

// Every '<' opens and every '>' closes, quotes or not; '<' and '>' are ASCII, so a byte scan
// never cuts a UTF-8 sequence.
std::string remove_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  for (char c : text) {
    if (c == '<') {
      // With no '>' after it, a '<' drops the rest of the text: "a < b" gives "a ".
      inside = true;
    } else if (c == '>') {
      inside = false;
    } else if (!inside) {
      out += c;
    }
  }
  return out;
}

// One left-to-right pass: "&amp;lt;" becomes "&lt;", never "<".
std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& [reference, character] : kReferences) {
        if (text.substr(i).starts_with(reference)) {
          out += character;
          i += reference.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

// Four line feeds in a row come out as two; a space or tab between line feeds starts the count
// again.
std::string limit_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (char c : text) {
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  return out;
}

}  // namespace

std::tm local_time_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

std::string html_to_text(std::string_view html) {
  std::string text(html);
  // Must come before the tag removal, which would take these tags without leaving a break.
  for (const auto& [from, to] : kBlockEnds) replace_all(text, from, to);
  // Tags go before references are decoded, so "&lt;b&gt;" ends as the text "<b>" instead of being
  // removed as a tag.
  text = limit_line_feeds(decode_references(remove_tags(text)));
  return std::string(trim_white_space(text));
}

std::string export_file_base(std::string_view title, std::size_t max_bytes) {
  std::string safe;
  safe.reserve(title.size());
  for_each_code_point(title, [&](char32_t c, std::string_view bytes) {
    if (c == U' ' || c == U'-' || c == U'_' || is_letter_or_number(c)) {
      safe.append(bytes);
    } else {
      safe += '_';
    }
  });
  const std::string_view trimmed = trim_white_space(safe);
  std::string base;
  std::size_t characters = 0;
  bool full = false;
  // Whole characters only, within both limits.
  for_each_code_point(trimmed, [&](char32_t, std::string_view bytes) {
    // `full` stays set once a character does not fit, so a shorter one later cannot slip in. With
    // 10 bytes of room and letters of 3 bytes each, three are kept, since a fourth would make 12.
    full = full || characters++ == kMaxBaseCharacters || base.size() + bytes.size() > max_bytes;
    if (!full) base.append(bytes);
  });
  // The default title holds only letters and spaces, so it passes the replacement above unchanged
  // and can be compared here.
  if (base.empty() || base == kUntitledNote) return "Tovalnex";
  return base;
}

std::string heading_rule(std::string_view title) { return std::string(std::max(kMinRuleLength, title.size()), '='); }

std::string export_file_name(std::string_view title, const std::tm& local_time, std::size_t max_name_bytes) {
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local_time);
  const std::string suffix = "_" + std::string(stamp, length) + ".txt";
  // The suffix is 20 bytes for a four-digit year, which leaves the base 235 of 255; the test keeps
  // the unsigned subtraction from wrapping.
  const std::size_t room = max_name_bytes > suffix.size() ? max_name_bytes - suffix.size() : 0;
  return export_file_base(title, room) + suffix;
}

std::string export_file_content(std::string_view title, std::string_view html) {
  std::string content(title);
  content += '\n';
  content += heading_rule(title);
  content += "\n\n";
  content += html_to_text(html);
  return content;
}

Result<fs::path> write_export(const fs::path& folder, std::string_view title, std::string_view html,
                              const std::tm& local_time) {
  const std::string content = export_file_content(title, html);
  const fs::path target = folder / path_from_text(export_file_name(title, local_time, max_file_name_bytes(folder)));
  // Written aside and renamed into place: a failed write leaves no fragment in the folder.
  if (auto written = replace_file_durably(target, content); !written.ok()) {
    return make_error("Không thể lưu file: " + written.error());
  }
  return target;
}

Result<fs::path> export_note_to_txt(const Environment& env, std::string_view title, std::string_view html) {
  std::optional<fs::path> documents;
  if (env.documents_dir) documents = env.documents_dir();
  // An empty path counts as missing: joined with the file name it would give a path relative to
  // the working directory.
  if (!documents || documents->empty()) return make_error("Không tìm thấy thư mục Documents");
  return write_export(*documents, title, html, local_time_now());
}

}  // namespace tovalnex
