#include "core/commands/transfer/html_tree.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace tovalnex {

HtmlTree::HtmlTree(std::string_view html)
    : text_(html), output_(gumbo_parse_with_options(&kGumboDefaultOptions, text_.data(), text_.size())) {}

HtmlTree::~HtmlTree() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }

const GumboNode* HtmlTree::body() const {
  const GumboNode* root = output_->root;
  const GumboVector& children = root->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return root;
}

namespace {

constexpr std::array<std::string_view, 14> kVoidElements = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                                            "input", "link", "meta", "param", "source", "track", "wbr"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The parser keeps these active when something else closes them, and opens them again at the
// next text or element, until their own end tag comes.
constexpr std::array<std::string_view, 14> kFormattingElements = {
    "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};
// Elements whose start closes an open <p> first, with all inside it.
constexpr std::array<std::string_view, 34> kClosesParagraph = {
    "address", "article",  "aside",      "blockquote", "center",  "details", "dialog", "dir",  "div",
    "dl",      "fieldset", "figcaption", "figure",     "footer",  "header",  "hgroup", "main", "menu",
    "nav",     "ol",       "p",          "section",    "summary", "ul",      "h1",     "h2",   "h3",
    "h4",      "h5",       "h6",         "pre",        "listing", "form",    "hr"};
// Starting one of these (or of the above) opens no active formatting again: it comes inside them.
constexpr std::array<std::string_view, 16> kBlocksOfTheirOwn = {"li",  "dd",    "dt",    "table", "caption", "colgroup",
                                                                "col", "tbody", "thead", "tfoot", "tr",      "td",
                                                                "th",  "html",  "body",  "head"};
// Ending one of these ends the formatting begun inside it.
constexpr std::array<std::string_view, 7> kFormattingScopes = {"td",     "th",     "caption", "marquee",
                                                               "object", "applet", "template"};
// Reopened elements multiply those of every later block: a few are allowed, as markup that is
// not well formed leaves them, and so many reopenings in all.
constexpr std::size_t kMaxReopened = 16;
constexpr std::size_t kMaxReopenings = 1'000'000;

// The parser's open elements and active formatting, followed from the tags alone, so far as they
// decide how deep the tree becomes and how many elements the parser adds of its own.
class NestingModel {
 public:
  explicit NestingModel(int limit) : limit_(static_cast<std::size_t>(std::max(limit, 0))) {}

  bool text() { return reopen(); }

  bool start(const std::string& name) {
    if (listed(kClosesParagraph, name)) close_last("p", {});
    if (name == "li") close_last("li", {"ul", "ol"});
    if (name == "dd" || name == "dt") close_last(name == "dd" ? "dt" : "dd", {"dl"}), close_last(name, {"dl"});
    if (!listed(kClosesParagraph, name) && !listed(kBlocksOfTheirOwn, name) && !reopen()) return false;
    if (listed(kVoidElements, name)) return true;
    open_.push_back({name, reopened_.size()});
    return open_.size() <= limit_;
  }

  bool end(const std::string& name) {
    if (close_last(name, {})) return reopened_.size() <= kMaxReopened;
    // Its own end tag ends an active element the parser would otherwise open again.
    const auto active = std::find(reopened_.rbegin(), reopened_.rend(), name);
    if (active != reopened_.rend()) reopened_.erase(std::prev(active.base()));
    return true;
  }

 private:
  struct Open {
    std::string name;
    std::size_t reopened_before;  // for a formatting scope: what was active when it began
  };

  // Closes the nearest open `name` and all inside it, unless one of `bounds` comes first.
  bool close_last(std::string_view name, std::initializer_list<std::string_view> bounds) {
    for (std::size_t at = open_.size(); at-- > 0;) {
      if (std::find(bounds.begin(), bounds.end(), open_[at].name) != bounds.end()) return false;
      if (open_[at].name != name) continue;
      if (listed(kFormattingScopes, name)) {
        reopened_.resize(std::min(reopened_.size(), open_[at].reopened_before));
      } else {
        for (std::size_t inner = at + 1; inner < open_.size(); ++inner)
          if (listed(kFormattingElements, open_[inner].name)) reopened_.push_back(open_[inner].name);
      }
      open_.resize(at);
      return true;
    }
    return false;
  }

  // The parser opens every active formatting element again where the next content goes.
  bool reopen() {
    if (reopened_.empty()) return true;
    reopenings_ += reopened_.size();
    for (std::string& name : reopened_) open_.push_back({std::move(name), 0});
    reopened_.clear();
    return open_.size() <= limit_ && reopenings_ <= kMaxReopenings;
  }

  std::size_t limit_;
  std::vector<Open> open_;
  std::vector<std::string> reopened_;
  std::size_t reopenings_ = 0;
};

}  // namespace

namespace {

// Where a tag that began before `from` ends: after its '>', a quoted attribute value passed over.
std::size_t after_tag(std::string_view html, std::size_t from) {
  for (std::size_t at = from; at < html.size(); ++at) {
    if (html[at] == '>') return at + 1;
    if (html[at] != '=') continue;
    at = html.find_first_not_of(" \t\r\n\f", at + 1);
    if (at == std::string_view::npos) break;
    if (html[at] == '"' || html[at] == '\'') {
      at = html.find(html[at], at + 1);
      if (at == std::string_view::npos) break;
    } else {
      // Unquoted, the value ends at a blank or at the tag's end.
      at = html.find_first_of(" \t\r\n\f>", at);
      if (at == std::string_view::npos) break;
      if (html[at] == '>') return at + 1;
    }
  }
  return html.size();
}

std::size_t after(std::string_view html, std::size_t from, std::string_view mark) {
  const std::size_t at = html.find(mark, from);
  return at == std::string_view::npos ? html.size() : at + mark.size();
}

// A comment's end as the parser finds it: "-->", "--!>", or at once in "<!-->" and "<!--->".
std::size_t after_comment(std::string_view html, std::size_t from) {
  const std::string_view rest = html.substr(std::min(from, html.size()));
  if (rest.starts_with('>')) return from + 1;
  if (rest.starts_with("->")) return from + 2;
  return std::min(after(html, from, "-->"), after(html, from, "--!>"));
}

// Elements whose content the parser reads as text up to their end tag.
constexpr std::array<std::string_view, 9> kTextElements = {"script",   "style",    "xmp",   "iframe",   "noembed",
                                                           "noframes", "textarea", "title", "plaintext"};

std::size_t end_tag_of(std::string_view html, std::size_t from, const std::string& name) {
  if (name == "plaintext") return html.size();
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    const std::size_t next = at + 2 + name.size();
    if (lower(html.substr(at + 2, name.size())) == name &&
        (next >= html.size() || std::string_view(" \t\r\n\f/>").find(html[next]) != std::string_view::npos))
      return at;
  }
  return html.size();
}

}  // namespace

bool html_nesting_within(std::string_view html, int limit) {
  NestingModel model(limit);
  std::size_t text_from = 0;
  for (std::size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
    if (lt < text_from) continue;
    const bool has_text =
        html.substr(text_from, lt - text_from).find_first_not_of(" \t\r\n\f") != std::string_view::npos;
    const std::string_view rest = html.substr(lt + 1);
    const bool closing = rest.starts_with('/');
    const std::size_t name_at = lt + 1 + (closing ? 1 : 0);
    if (rest.starts_with("![CDATA[")) return false;  // text or markup, depending on where: refused
    if (rest.starts_with("!--") || rest.starts_with('!') || rest.starts_with('?') ||
        (closing && rest.size() > 1 && !std::isalpha(static_cast<unsigned char>(rest[1])))) {
      // A comment or a declaration: no content, and so nothing opened again for it.
      if (has_text && !model.text()) return false;
      text_from = rest.starts_with("!--") ? after_comment(html, lt + 4) : after(html, lt + 1, ">");
      continue;
    }
    if (name_at >= html.size() || !std::isalpha(static_cast<unsigned char>(html[name_at]))) continue;  // text
    if (has_text && !model.text()) return false;
    std::size_t name_end = name_at;
    while (name_end < html.size() &&
           (std::isalnum(static_cast<unsigned char>(html[name_end])) || html[name_end] == '-'))
      ++name_end;
    const std::string name = lower(html.substr(name_at, name_end - name_at));
    if (!(closing ? model.end(name) : model.start(name))) return false;
    text_from = after_tag(html, name_end);
    if (!closing && listed(kTextElements, name)) text_from = end_tag_of(html, text_from, name);
  }
  return true;
}

std::string tag_name_of(const GumboNode* node) {
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node->v.element.tag);
  GumboStringPiece piece = node->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return lower(std::string_view(piece.data, piece.length));
}

const char* attribute_of(const GumboNode* node, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
  return attribute != nullptr ? attribute->value : nullptr;
}

void append_escaped_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void append_escaped_attribute(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

}  // namespace tovalnex
