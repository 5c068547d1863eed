/*
 * Turns note titles into file names and keeps the names within one folder distinct. A title is
 * first cleaned character by character, then trimmed, cut to a byte limit and checked against
 * reserved names. The name set adds a number when the result is already present, comparing a
 * folded form while returning the original spelling. It remembers what it has handed out, so one
 * set should serve one folder.
 */
#include "core/commands/transfer/file_names.hpp"

#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/base/unicode_text.hpp"

namespace tovalnex {
namespace {

constexpr std::string_view kForbidden = "<>:\"/\\|?*";
constexpr std::string_view kFallback = "Tovalnex";
constexpr std::string_view kUntitled = "Không có tiêu đề";

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// The form in which Windows and macOS compare names: case folded, accents composed one way.
std::string compared_form(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not freed. When ICU fails, the raw bytes are compared
  // and only exact duplicates are noticed.
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return std::string(name);
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  const icu::UnicodeString folded = fold->normalize(text, status);
  if (U_FAILURE(status)) return std::string(name);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

bool is_device_name(std::string_view base) {
  // Windows reads "CON.txt" and "con .md" as the device too: the part before the first dot counts.
  std::string stem = ascii_upper(base.substr(0, base.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return true;
  // COM1 to COM9 and LPT1 to LPT9 match, while COM0 and COM10 do not.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// The result is a view into the argument, which must outlive it.
std::string_view trim_dots_and_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '.')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string portable_file_base(std::string_view title, std::size_t max_bytes) {
  std::string safe;
  safe.reserve(title.size());
  for_each_code_point(title, [&](char32_t c, std::string_view bytes) {
    // Tested before white space, so a tab or line break becomes an underscore and not a space:
    // "a/b:c" gives "a_b_c".
    if (c < 0x20 || c == 0x7f || (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos)) {
      safe += '_';
    } else if (is_js_white_space(c)) {
      safe += ' ';
    } else {
      safe.append(bytes);
    }
  });
  std::string base;
  bool full = false;
  for_each_code_point(trim_dots_and_spaces(safe), [&](char32_t, std::string_view bytes) {
    // Once a character does not fit, nothing after it is added. With a limit of 4, "Tiếng" stops
    // at "Ti", because "ế" takes three bytes; the shorter "n" must not slip in behind the gap.
    full = full || base.size() + bytes.size() > max_bytes;
    if (!full) base.append(bytes);
  });
  // Cutting may leave a dot or space at the end again.
  base = std::string(trim_dots_and_spaces(base));
  if (base.empty() || base == kUntitled) return std::string(kFallback);
  // The mark goes in front because the part before the first dot decides: "con.txt_" would still
  // name the device.
  if (is_device_name(base)) base.insert(base.begin(), '_');
  return base;
}

std::string NameSet::claim(std::string_view base, std::string_view extension) {
  std::string name = std::string(base) + std::string(extension);
  // Numbering begins at 2, so three claims of "Note" with ".md" give "Note.md", "Note (2).md" and
  // "Note (3).md".
  for (int n = 2; taken_.contains(compared_form(name)); ++n)
    name = std::string(base) + " (" + std::to_string(n) + ")" + std::string(extension);
  taken_.insert(compared_form(name));
  return name;
}

// A query alone; it does not reserve the name.
bool NameSet::contains(std::string_view name) const { return taken_.contains(compared_form(name)); }

}  // namespace tovalnex
