/*
 * Turns a note's HTML into plain text and cuts a short preview from such text. TextReader walks
 * the markup once with a single position: read() looks at the next byte and hands over to the tag,
 * reference or text code, which moves the position past what it consumed. A start tag can switch
 * to raw reading, where tags no longer count until the matching end tag. Text reaches the output
 * through emit_text() and emit(), and both stay silent inside a template.
 */
#include "core/commands/store/note_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "core/base/unicode_text.hpp"
#include "core/base/utf8.hpp"

namespace tovalnex {
namespace {

// `name` is stored without '&' and ';'. Names are case-sensitive: "Dagger" and "dagger" are
// different characters.
struct NamedReference {
  std::string_view name;
  char32_t code_point;
  bool needs_semicolon;
};

// Sorted by name (byte order). The names without `needs_semicolon` are HTML's legacy ones: a
// browser reads them with or without ';'.
constexpr NamedReference kNamedReferences[] = {
    {"AElig", 0xC6, false},   {"AMP", '&', false},      {"Aacute", 0xC1, false},  {"Acirc", 0xC2, false},
    {"Agrave", 0xC0, false},  {"Aring", 0xC5, false},   {"Atilde", 0xC3, false},  {"Auml", 0xC4, false},
    {"COPY", 0xA9, false},    {"Ccedil", 0xC7, false},  {"Dagger", 0x2021, true}, {"ETH", 0xD0, false},
    {"Eacute", 0xC9, false},  {"Ecirc", 0xCA, false},   {"Egrave", 0xC8, false},  {"Euml", 0xCB, false},
    {"GT", '>', false},       {"Iacute", 0xCD, false},  {"Icirc", 0xCE, false},   {"Igrave", 0xCC, false},
    {"Iuml", 0xCF, false},    {"LT", '<', false},       {"Ntilde", 0xD1, false},  {"OElig", 0x152, true},
    {"Oacute", 0xD3, false},  {"Ocirc", 0xD4, false},   {"Ograve", 0xD2, false},  {"Oslash", 0xD8, false},
    {"Otilde", 0xD5, false},  {"Ouml", 0xD6, false},    {"Prime", 0x2033, true},  {"QUOT", '"', false},
    {"REG", 0xAE, false},     {"Scaron", 0x160, true},  {"THORN", 0xDE, false},   {"Uacute", 0xDA, false},
    {"Ucirc", 0xDB, false},   {"Ugrave", 0xD9, false},  {"Uuml", 0xDC, false},    {"Yacute", 0xDD, false},
    {"Yuml", 0x178, true},    {"aacute", 0xE1, false},  {"acirc", 0xE2, false},   {"acute", 0xB4, false},
    {"aelig", 0xE6, false},   {"agrave", 0xE0, false},  {"amp", '&', false},      {"apos", '\'', true},
    {"aring", 0xE5, false},   {"atilde", 0xE3, false},  {"auml", 0xE4, false},    {"bdquo", 0x201E, true},
    {"brvbar", 0xA6, false},  {"bull", 0x2022, true},   {"ccedil", 0xE7, false},  {"cedil", 0xB8, false},
    {"cent", 0xA2, false},    {"check", 0x2713, true},  {"circ", 0x2C6, true},    {"clubs", 0x2663, true},
    {"copy", 0xA9, false},    {"curren", 0xA4, false},  {"dagger", 0x2020, true}, {"darr", 0x2193, true},
    {"deg", 0xB0, false},     {"diams", 0x2666, true},  {"divide", 0xF7, false},  {"eacute", 0xE9, false},
    {"ecirc", 0xEA, false},   {"egrave", 0xE8, false},  {"emsp", 0x2003, true},   {"ensp", 0x2002, true},
    {"eth", 0xF0, false},     {"euml", 0xEB, false},    {"euro", 0x20AC, true},   {"fnof", 0x192, true},
    {"frac12", 0xBD, false},  {"frac14", 0xBC, false},  {"frac34", 0xBE, false},  {"ge", 0x2265, true},
    {"gt", '>', false},       {"harr", 0x2194, true},   {"hearts", 0x2665, true}, {"hellip", 0x2026, true},
    {"iacute", 0xED, false},  {"icirc", 0xEE, false},   {"iexcl", 0xA1, false},   {"igrave", 0xEC, false},
    {"infin", 0x221E, true},  {"iquest", 0xBF, false},  {"iuml", 0xEF, false},    {"laquo", 0xAB, false},
    {"larr", 0x2190, true},   {"ldquo", 0x201C, true},  {"le", 0x2264, true},     {"lrm", 0x200E, true},
    {"lsaquo", 0x2039, true}, {"lsquo", 0x2018, true},  {"lt", '<', false},       {"macr", 0xAF, false},
    {"mdash", 0x2014, true},  {"micro", 0xB5, false},   {"middot", 0xB7, false},  {"minus", 0x2212, true},
    {"nbsp", 0xA0, false},    {"ndash", 0x2013, true},  {"ne", 0x2260, true},     {"not", 0xAC, false},
    {"notin", 0x2209, true},  {"ntilde", 0xF1, false},  {"oacute", 0xF3, false},  {"ocirc", 0xF4, false},
    {"oelig", 0x153, true},   {"ograve", 0xF2, false},  {"ordf", 0xAA, false},    {"ordm", 0xBA, false},
    {"oslash", 0xF8, false},  {"otilde", 0xF5, false},  {"ouml", 0xF6, false},    {"para", 0xB6, false},
    {"permil", 0x2030, true}, {"plusmn", 0xB1, false},  {"pound", 0xA3, false},   {"prime", 0x2032, true},
    {"quot", '"', false},     {"raquo", 0xBB, false},   {"rarr", 0x2192, true},   {"rdquo", 0x201D, true},
    {"reg", 0xAE, false},     {"rlm", 0x200F, true},    {"rsaquo", 0x203A, true}, {"rsquo", 0x2019, true},
    {"sbquo", 0x201A, true},  {"scaron", 0x161, true},  {"sect", 0xA7, false},    {"shy", 0xAD, false},
    {"spades", 0x2660, true}, {"sup1", 0xB9, false},    {"sup2", 0xB2, false},    {"sup3", 0xB3, false},
    {"szlig", 0xDF, false},   {"thinsp", 0x2009, true}, {"thorn", 0xFE, false},   {"tilde", 0x2DC, true},
    {"times", 0xD7, false},   {"trade", 0x2122, true},  {"uacute", 0xFA, false},  {"uarr", 0x2191, true},
    {"ucirc", 0xFB, false},   {"ugrave", 0xF9, false},  {"uml", 0xA8, false},     {"uuml", 0xFC, false},
    {"yacute", 0xFD, false},  {"yen", 0xA5, false},     {"yuml", 0xFF, false},    {"zwj", 0x200D, true},
    {"zwnj", 0x200C, true},
};
// Bounds how far reference() looks for a name, so a long run of letters after '&' costs no more
// than a short one.
constexpr std::size_t kLongestName = 6;
// The binary search in reference() relies on this order. In byte order capitals come before small
// letters, so "Yuml" stands before "aacute".
static_assert(std::is_sorted(std::begin(kNamedReferences), std::end(kNamedReferences),
                             [](const NamedReference& a, const NamedReference& b) { return a.name < b.name; }));
// A longer name could never be matched, because reference() tries at most kLongestName characters.
static_assert(std::all_of(std::begin(kNamedReferences), std::end(kNamedReferences),
                          [](const NamedReference& r) { return r.name.size() <= kLongestName; }));

// What a browser makes of &#128; to &#159;: the windows-1252 character of that byte (0 where
// windows-1252 has none and the code point stays).
constexpr std::array<char16_t, 32> kC1Replacements = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// These tests compare byte ranges, so the bytes of a multi-byte UTF-8 character never count as
// letters or digits, whether char is signed or not.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// CR too: the browser has made every CR a LF before it reads tags.
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// How the text of each element is read.
enum class ContentKind {
  // Tags and references are read as usual by read().
  kMarkup,
  kRawText,    // no tags, no references: script, style and the like
  kRcData,     // no tags, but references: textarea, title
  kPlainText,  // everything up to the end is text
};

// Expects the name in lower case, as tag_name() gives it. The empty name that stands for an
// overlong one falls through to kMarkup.
ContentKind content_kind_of(std::string_view tag) {
  if (tag == "script" || tag == "style" || tag == "xmp" || tag == "iframe" || tag == "noembed" || tag == "noframes" ||
      tag == "noscript") {
    return ContentKind::kRawText;
  }
  if (tag == "textarea" || tag == "title") return ContentKind::kRcData;
  if (tag == "plaintext") return ContentKind::kPlainText;
  return ContentKind::kMarkup;
}

// A browser drops one line end right after these start tags.
bool drops_leading_line_end(std::string_view tag) { return tag == "pre" || tag == "listing" || tag == "textarea"; }

// Reads one piece of markup, once. It keeps only a view, so the markup must outlive the reader.
// Each branch of read() moves `at_` forward by at least one byte, which is what ends the loop.
class TextReader {
 public:
  // The reservation is a starting size, not a limit: a NUL in raw text, for one, grows into the
  // three bytes of U+FFFD.
  explicit TextReader(std::string_view html) : html_(html) { out_.reserve(html.size()); }

  // Callable only on an rvalue, since it moves the collected text out and leaves the reader spent.
  std::string read() && {
    while (at_ < html_.size()) {
      const char c = html_[at_];
      if (c == '<') {
        markup();
      } else if (c == '&') {
        reference();
      } else if (c == '\0') {
        ++at_;  // dropped where a note's elements take text
      } else {
        text_run(&TextReader::is_plain_text_byte);
      }
    }
    return std::move(out_);
  }

 private:
  static bool is_plain_text_byte(char c) { return c != '<' && c != '&' && c != '\0'; }

  // Appends bytes from `at_` while `keep` holds, with CR LF and CR as LF.
  void text_run(bool (*keep)(char)) {
    const std::size_t start = at_;
    while (at_ < html_.size() && keep(html_[at_])) ++at_;
    emit_text(html_.substr(start, at_ - start));
  }

  // Copies in slices between CRs, writing one LF for each CR and skipping a LF right after it:
  // "a\r\nb\rc" becomes "a\nb\nc". Callers pass whole runs, so a CR LF pair is not split between
  // two calls.
  void emit_text(std::string_view text) {
    if (template_depth_ > 0) return;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t cr = text.find('\r', i);
      out_.append(text.substr(i, cr == std::string_view::npos ? std::string_view::npos : cr - i));
      if (cr == std::string_view::npos) break;
      out_ += '\n';
      i = cr + 1;
      if (i < text.size() && text[i] == '\n') ++i;
    }
  }

  // For single decoded characters. They bypass the line end handling of emit_text(), so "&#13;"
  // stays a CR.
  void emit(char32_t c) {
    if (template_depth_ == 0) append_utf8(out_, c);
  }

  // `at` must not exceed html_.size(), or substr throws; being equal to it is fine and matches no
  // non-empty prefix.
  bool starts_with(std::string_view prefix, std::size_t at) const { return html_.substr(at).starts_with(prefix); }

  // At '<'.
  void markup() {
    const std::size_t next = at_ + 1;
    // At the end, '\0' stands for nothing, as it does for a NUL: the '<' is text.
    const char c = next < html_.size() ? html_[next] : '\0';
    if (c == '!') {
      if (starts_with("<!--", at_)) {
        comment();
      } else {
        // The search starts right after "<!", so "<!>" ends at its own '>'.
        skip_past('>', at_ + 2);  // a doctype, CDATA or other bogus comment
      }
    } else if (c == '/') {
      const std::size_t name = at_ + 2;
      if (name >= html_.size()) {
        // "</" as the last two bytes is text, not the start of a tag.
        emit('<');
        emit('/');
        at_ = name;
      } else if (is_ascii_alpha(html_[name])) {
        const std::string tag = tag_name(name);
        // Only a finished end tag closes a template, and a stray "</template>" is ignored, so the
        // depth cannot go below zero.
        if (skip_tag(name) && tag == "template" && template_depth_ > 0) --template_depth_;
      } else {
        skip_past('>', name);  // "</>" and bogus comments alike
      }
    } else if (c == '?') {
      skip_past('>', next);
    } else if (is_ascii_alpha(c)) {
      start_tag();
    } else {
      // As in "a < b". Only the '<' is consumed, so what follows is read afresh and may itself
      // begin a tag, as in "<<b>".
      emit('<');
      at_ = next;
    }
  }

  // Without `end`, the rest of the markup is swallowed.
  void skip_past(char end, std::size_t from) {
    const std::size_t found = html_.find(end, from);
    at_ = found == std::string_view::npos ? html_.size() : found + 1;
  }

  void comment() {
    const std::size_t body = at_ + 4;
    // "<!-->" and "<!--->" end where they begin.
    if (starts_with(">", body)) {
      at_ = body + 1;
      return;
    }
    if (starts_with("->", body)) {
      at_ = body + 2;
      return;
    }
    // The search moves on by one byte, not two, so that overlapping dashes are seen. In
    // "<!--a--->b" the "--" at 5 is followed by another dash; the one at 6 begins "-->", and
    // reading resumes at 9, on "b".
    for (std::size_t dashes = html_.find("--", body); dashes != std::string_view::npos;
         dashes = html_.find("--", dashes + 1)) {
      if (starts_with("-->", dashes)) {
        at_ = dashes + 3;
        return;
      }
      if (starts_with("--!>", dashes)) {
        at_ = dashes + 4;
        return;
      }
    }
    // A comment that is never closed runs to the end.
    at_ = html_.size();
  }

  // The tag's name from `at`, ASCII letters in lower case; only as long as the longest one of
  // interest needs.
  std::string tag_name(std::size_t at) const {
    std::string name;
    for (; at < html_.size() && !is_tag_space(html_[at]) && html_[at] != '/' && html_[at] != '>'; ++at) {
      // Names of eleven characters or more come back empty, which matches no special element. This
      // keeps the cost small for a very long name.
      if (name.size() > kLongestInterestingTag) return {};
      name += ascii_lower(html_[at]);
    }
    return name;
  }
  static constexpr std::size_t kLongestInterestingTag = 9;  // "plaintext"

  // Skips a tag whose name begins at `at`, past its '>'; a '>' inside a quoted attribute value
  // ends nothing. False when the markup ends first: the browser then drops the unfinished tag.
  bool skip_tag(std::size_t at) {
    // Follows the tag byte by byte just closely enough to know whether a '>' is inside quotes.
    // `at_` stays put until the outcome is known.
    enum State { kName, kBetween, kAttributeName, kAfterAttributeName, kBeforeValue, kDouble, kSingle, kUnquoted };
    State state = kName;
    for (; at < html_.size(); ++at) {
      const char c = html_[at];
      switch (state) {
        case kName:
          if (is_tag_space(c) || c == '/') state = kBetween;
          break;
        case kBetween:
          // A '=' here begins an attribute name instead of leading to a value. In <a ="x>y"> the
          // quote is therefore part of the name, and the first '>' ends the tag.
          if (!is_tag_space(c) && c != '/' && c != '>') state = kAttributeName;
          break;
        case kAttributeName:
          if (is_tag_space(c)) state = kAfterAttributeName;
          if (c == '/') state = kBetween;
          if (c == '=') state = kBeforeValue;
          break;
        case kAfterAttributeName:
          if (c == '/') state = kBetween;
          if (c == '=') state = kBeforeValue;
          if (!is_tag_space(c) && c != '/' && c != '=' && c != '>') state = kAttributeName;
          break;
        // White space after '=' is skipped, so a quote may still open the value, as in title =
        // "x".
        case kBeforeValue:
          if (c == '"') state = kDouble;
          if (c == '\'') state = kSingle;
          if (!is_tag_space(c) && c != '"' && c != '\'' && c != '>') state = kUnquoted;
          break;
        case kDouble:
          if (c == '"') state = kBetween;
          // Skips the '>' test below, as the single-quoted case does too. In <a title="x>y">z the
          // first '>' is passed over and the text begins at "z".
          continue;
        case kSingle:
          if (c == '\'') state = kBetween;
          continue;
        case kUnquoted:
          // A '/' does not end an unquoted value, so href=/a/b is one value.
          if (is_tag_space(c)) state = kBetween;
          break;
      }
      // Reached from each state except the two quoted ones.
      if (c == '>') {
        at_ = at + 1;
        return true;
      }
    }
    // Moving to the end makes the caller's loop stop, so nothing of the unfinished tag shows up as
    // text.
    at_ = html_.size();
    return false;
  }

  void start_tag() {
    const std::size_t name = at_ + 1;
    const std::string tag = tag_name(name);
    if (!skip_tag(name)) return;
    // A trailing slash changes nothing: "<template/>" opens a template just as "<template>" does.
    if (tag == "template") ++template_depth_;
    if (drops_leading_line_end(tag)) {
      // CR LF has to be tested first; otherwise only the CR would go and the LF would remain as a
      // line end. This comes before the switch because a textarea's content is read there.
      if (starts_with("\r\n", at_)) {
        at_ += 2;
      } else if (starts_with("\n", at_) || starts_with("\r", at_)) {
        at_ += 1;
      }
    }
    switch (content_kind_of(tag)) {
      case ContentKind::kMarkup: break;
      case ContentKind::kRawText: raw_text(tag, false); break;
      case ContentKind::kRcData: raw_text(tag, true); break;
      case ContentKind::kPlainText:
        // No end tag is looked for, so even "</plaintext>" comes out as text.
        raw_text_until(html_.size(), false);
        at_ = html_.size();
        break;
    }
  }

  // The text of an element that holds no tags, up to its end tag (which markup() then reads) or
  // the end of the markup.
  void raw_text(std::string_view tag, bool with_references) {
    // Looks for "</" plus the same name in any ASCII case, followed by white space, '/' or '>'.
    // Within a script, "</b>" and "</scripts>" are therefore text, while "</SCRIPT >" ends it.
    std::size_t end = html_.find("</", at_);
    for (; end != std::string_view::npos; end = html_.find("</", end + 1)) {
      // The byte just past the name. Once it is known to lie inside the markup, the comparison
      // below cannot read out of range.
      const std::size_t after = end + 2 + tag.size();
      if (after >= html_.size()) continue;  // "</style" at the very end is text
      bool same = true;
      for (std::size_t k = 0; k < tag.size() && same; ++k) same = ascii_lower(html_[end + 2 + k]) == tag[k];
      if (same && (is_tag_space(html_[after]) || html_[after] == '/' || html_[after] == '>')) break;
    }
    raw_text_until(end == std::string_view::npos ? html_.size() : end, with_references);
  }

  // Needs `end` to be at most html_.size(), and leaves `at_` exactly there.
  void raw_text_until(std::size_t end, bool with_references) {
    while (at_ < end) {
      const char c = html_[at_];
      if (c == '\0') {
        // Here a NUL becomes a replacement character, whereas read() drops it in ordinary markup.
        emit(U'\uFFFD');
        ++at_;
      } else if (c == '&' && with_references) {
        // Passing `end` keeps the reference from reaching into the end tag.
        reference(end);
      } else {
        const std::size_t start = at_;
        while (at_ < end && html_[at_] != '\0' && !(with_references && html_[at_] == '&')) ++at_;
        emit_text(html_.substr(start, at_ - start));
      }
    }
  }

  // At '&': a character reference, or a plain '&'. Reads nothing at or after `end`.
  void reference(std::size_t end = std::string_view::npos) {
    // What follows the '&', without it. The count is worked out only for a real `end`; npos is
    // passed on as it is and means the whole rest.
    const std::string_view rest = html_.substr(at_ + 1, end == std::string_view::npos ? end : end - at_ - 1);
    if (!rest.empty() && rest[0] == '#') {
      numeric_reference(rest);
      return;
    }
    // The longest known name that begins `rest`; a name that needs ';' counts only with it.
    std::size_t length = 0;
    while (length < rest.size() && length < kLongestName && is_ascii_alnum(rest[length])) ++length;
    // Tries shorter and shorter beginnings. For "&sup2x" the five characters "sup2x" are not a
    // name, but "sup2" is and needs no ';', so the result is "²x".
    for (; length > 0; --length) {
      const std::string_view name = rest.substr(0, length);
      const auto* found = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                                           [](const NamedReference& r, std::string_view key) { return r.name < key; });
      // lower_bound gives the first name not less than the key, which may be a different name,
      // hence the comparison.
      if (found == std::end(kNamedReferences) || found->name != name) continue;
      const bool semicolon = length < rest.size() && rest[length] == ';';
      // Goes on to shorter names rather than giving up: "&notin" without ';' fails as "notin",
      // then matches "not" and reads as "¬in".
      if (!semicolon && found->needs_semicolon) continue;
      emit(found->code_point);
      // Counts the '&', the name and the ';' if there is one.
      at_ += 1 + length + (semicolon ? 1 : 0);
      return;
    }
    // Only the '&' is consumed; the letters after it are then read as ordinary text.
    emit('&');
    ++at_;
  }

  // `rest` begins with '#'.
  void numeric_reference(std::string_view rest) {
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    // Remembers where the digits begin, so that having none can be told from the value 0.
    const std::size_t digits = i;
    std::uint32_t value = 0;
    for (; i < rest.size() && (hex ? is_ascii_hex_digit(rest[i]) : is_ascii_digit(rest[i])); ++i) {
      const char d = rest[i];
      // With the cap below, the largest intermediate value is 0x110000 * 16 + 15 = 17825807, so 32
      // bits cannot overflow however many digits there are.
      const std::uint32_t digit = is_ascii_digit(d) ? d - '0' : (ascii_lower(d) - 'a' + 10);
      // Past the last code point the exact value no longer matters.
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (i == digits) {  // "&#" or "&#x" without digits is text
      emit('&');
      // The '#' and a possible 'x' stay unread and come out as text on the next round.
      ++at_;
      return;
    }
    // The ';' is optional: "&#65 " gives "A" and keeps the space.
    if (i < rest.size() && rest[i] == ';') ++i;
    at_ += 1 + i;
    char32_t c = value;
    // Zero, surrogates and values past U+10FFFF, where the cap also lands, are not characters that
    // can be written as UTF-8 text here, so they are replaced.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      c = U'\uFFFD';
    } else if (c >= 0x80 && c <= 0x9F && kC1Replacements[c - 0x80] != 0) {
      // Example: "&#146;" is 0x92, so entry 0x12 gives U+2019, a right single quote. "&#129;"
      // finds 0 and stays U+0081.
      c = kC1Replacements[c - 0x80];
    }
    emit(c);
  }

  std::string_view html_;
  // The next unread byte, from 0 up to and including html_.size().
  std::size_t at_ = 0;
  // Inside a <template> of the markup: its content is not part of the text.
  int template_depth_ = 0;
  std::string out_;
};

}  // namespace

std::string text_of_markup(std::string_view html) { return TextReader(html).read(); }

// Collapses white space by remembering that a space is due and writing it only when another
// character follows: "  a \n b " becomes "a b".
std::string preview_of(std::string_view text) {
  // Counts code points read, white space included, so a text that is mostly blank cannot make the
  // scan long.
  constexpr std::size_t kLookedAt = 640;
  constexpr std::size_t kLength = 160;
  std::string preview;
  std::size_t length = 0;
  bool space_pending = false;
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < kLookedAt && i < text.size() && length < kLength; ++seen) {
    const std::size_t start = i;
    // Moves `i` past the code point, so start to i is its bytes in the text.
    const char32_t c = detail::next_code_point(text, i);
    if (is_js_white_space(c)) {
      // While nothing has been written no space is due, which drops leading white space. At the
      // end of the text a space still due is simply never written.
      space_pending = length > 0;
      continue;
    }
    if (space_pending) {
      preview += ' ';
      space_pending = false;
      if (++length == kLength) break;
    }
    // The length tells the two cases apart: a U+FFFD really present in the text takes three bytes
    // and is copied below like any other character.
    if (c == U'\uFFFD' && i - start == 1) {
      append_utf8(preview, c);  // an ill-formed byte
    } else {
      preview.append(text.substr(start, i - start));
    }
    // Counts code points, not bytes, so the preview can be longer than kLength bytes.
    ++length;
  }
  return preview;
}

}  // namespace tovalnex
