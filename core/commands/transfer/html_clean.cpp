/*
 * Rebuilds a note's HTML from its parsed tree, writing out just what it recognises instead of
 * deleting from the source. A nesting check comes first, then a recursive walk appends to one
 * output string. Elements are removed with their content, unwrapped to their children, or written
 * again with few attributes. Image sources go through the caller's function, and check boxes
 * become symbols in the text. The order of the tests in the walk matters, since an element is
 * handled by the first one that matches.
 */
#include "core/commands/transfer/html_clean.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/commands/transfer/html_tree.hpp"
#include "core/commands/transfer/transfer_limits.hpp"

namespace tovalnex {
namespace {

// The space belongs to the constant; trim_box_gap counts on it when it removes what follows the
// box.
constexpr std::string_view kUnchecked = "☐ ";
constexpr std::string_view kChecked = "☑ ";

constexpr std::array<std::string_view, 34> kKeptTags = {
    "p",  "br",  "b",    "strong", "i",          "em",    "u",     "s",          "del", "strike", "h1", "h2",
    "h3", "h4",  "h5",   "h6",     "ul",         "ol",    "li",    "blockquote", "pre", "code",   "a",  "img",
    "hr", "div", "span", "figure", "figcaption", "table", "thead", "tbody",      "tr",  "td"};

// Taken out with everything inside them.
constexpr std::array<std::string_view, 29> kRemovedTags = {
    "script",   "style",    "iframe",  "object",   "embed",  "link",     "meta",   "form",  "button", "textarea",
    "noscript", "template", "noembed", "noframes", "frame",  "frameset", "applet", "param", "base",   "title",
    "select",   "datalist", "audio",   "video",    "source", "track",    "portal", "svg",   "math"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// For comparing, not for display: " HT\ttp:" becomes "http:".
std::string squeezed_lower(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    // What a URL parser ignores: blanks and controls anywhere.
    if (c <= 0x20 || c == 0x7f) continue;
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Accepts the null of a missing attribute and answers false, as for "100%" or "12px".
bool all_digits(const char* value) {
  if (value == nullptr || *value == '\0') return false;
  for (const char* c = value; *c != '\0'; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  return true;
}

// A span's colours and weight survive; nothing that places, sizes or loads anything does.
std::string safe_style(const char* style) {
  // Properties outside this list are dropped together with their values.
  static constexpr std::array<std::string_view, 6> kProperties = {
      "color", "background-color", "font-weight", "font-style", "text-decoration", "text-decoration-line"};
  std::string kept;
  if (style == nullptr) return kept;
  std::string_view rest = style;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    const std::string_view declaration = rest.substr(0, end);
    // Bounded because the last declaration may have no semicolon, leaving end at the end of the
    // text.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = squeezed_lower(declaration.substr(0, colon));
    std::string value(declaration.substr(colon + 1));
    // A value of nothing but blanks finds no position and is erased whole, after which the next
    // line works on an empty string.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    // Quotes, slashes, colons and backslashes are not in this set, so a value holding one is
    // dropped.
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '#' || c == ' ' || c == ',' || c == '.' || c == '%' || c == '(' || c == ')' ||
             c == '-';
    });
    // The words are looked for in the squeezed form, so blanks or capitals between the letters do
    // not hide them.
    const std::string lower = squeezed_lower(value);
    if (!plain || !listed(kProperties, property) || lower.find("url(") != std::string::npos ||
        lower.find("expression") != std::string::npos || lower.find("image") != std::string::npos)
      continue;
    // "color: red; position: fixed; FONT-WEIGHT:bold" becomes "color: red; font-weight: bold".
    if (!kept.empty()) kept += "; ";
    kept += property;
    kept += ": ";
    kept += value;
  }
  return kept;
}

const GumboNode* child_at(const GumboNode* node, unsigned i) {
  return static_cast<const GumboNode*>(node->v.element.children.data[i]);
}

// A no-break space is not among these characters, so it counts as content.
bool is_blank_text(const GumboNode* node) {
  if (node->type == GUMBO_NODE_WHITESPACE) return true;
  if (node->type != GUMBO_NODE_TEXT) return false;
  return std::string_view(node->v.text.text).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool is_checkbox(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  const std::string name = tag_name_of(node);
  if (name == "en-todo") return true;
  const char* type = attribute_of(node, "type");
  return name == "input" && type != nullptr && squeezed_lower(type) == "checkbox";
}

// Whether the element's first content is a check box (a loose list puts it in a paragraph).
bool starts_with_checkbox(const GumboNode* element, int depth = 0) {
  // The first child that is not blank decides; a box further along the item does not make it a
  // task.
  for (unsigned i = 0; i < element->v.element.children.length; ++i) {
    const GumboNode* child = child_at(element, i);
    if (is_blank_text(child)) continue;
    if (is_checkbox(child)) return true;
    return depth < 2 && child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_P &&
           starts_with_checkbox(child, depth + 1);
  }
  return false;
}

bool is_task_item(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_LI && starts_with_checkbox(node);
}

// Walks the tree and appends to out. It holds the rewriter by reference, so that must outlive it,
// as must the tree.
class Cleaner {
 public:
  explicit Cleaner(const ImageRewriter& rewrite) : rewrite_(rewrite) {}

  void children(const GumboNode* node, int depth) {
    // Bounds the recursion on the parsed tree itself; content below this depth is left out.
    if (depth > kMaxHtmlNesting + 8) return;
    for (unsigned i = 0; i < node->v.element.children.length; ++i) this->node(child_at(node, i), depth + 1);
  }

  void node(const GumboNode* node, int depth) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      // The parser has already decoded entities, so the text must be escaped again.
      case GUMBO_NODE_CDATA: append_escaped_text(out, node->v.text.text); return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: element(node, depth); return;
      default: return;  // comments, the document
    }
  }

  std::string out;

 private:
  void element(const GumboNode* node, int depth) {
    const std::string name = tag_name_of(node);
    // Must precede the unwrapping at the end, which would otherwise write a script's source into
    // the note as text.
    if (listed(kRemovedTags, name)) return;
    if (is_checkbox(node)) {
      const char* checked = attribute_of(node, "checked");
      const bool on = checked != nullptr && (name == "input" || squeezed_lower(checked) == "true");
      out += on ? kChecked : kUnchecked;
      // Text that the parser placed inside the box element is kept.
      return children(node, depth);
    }
    if (name == "en-media") {
      media(node);
      return children(node, depth);
    }
    if (name == "img") return image(node, attribute_of(node, "src"));
    if (name == "th") return wrap(node, "td", depth);  // one cell kind keeps the rules short
    // A list mixing tasks and ordinary items fails this test and stays a list, with the box
    // symbols in its items.
    if (name == "ul" && all_items_are_tasks(node)) return task_lines(node, depth);
    if (name == "a") {
      const char* href = attribute_of(node, "href");
      // A refused link loses its tag and address but keeps its text.
      if (href == nullptr || !is_safe_link(href)) return children(node, depth);
      out += "<a href=\"";
      // The address is written as it stood; the squeezed form served just for the check.
      append_escaped_attribute(out, href);
      out += "\">";
      children(node, depth);
      out += "</a>";
      return;
    }
    // An unknown element is unwrapped: "<font>x</font>" leaves "x".
    if (!listed(kKeptTags, name)) return children(node, depth);
    wrap(node, name, depth);
  }

  // The name comes from the kept list or is the literal "td", so it needs no escaping. Attributes
  // other than a span's style are lost here.
  void wrap(const GumboNode* node, const std::string& name, int depth) {
    out += '<' + name;
    if (name == "span") {
      const std::string style = safe_style(attribute_of(node, "style"));
      if (!style.empty()) {
        out += " style=\"";
        append_escaped_attribute(out, style);
        out += '"';
      }
    }
    out += '>';
    // These two have no content and must not get a closing tag.
    if (name == "br" || name == "hr") return;
    children(node, depth);
    out += "</" + name + '>';
  }

  static bool all_items_are_tasks(const GumboNode* list) {
    // Stays false for an empty list, which is then written as an ordinary one.
    bool any = false;
    for (unsigned i = 0; i < list->v.element.children.length; ++i) {
      const GumboNode* child = child_at(list, i);
      if (is_blank_text(child)) continue;
      if (!is_task_item(child)) return false;
      any = true;
    }
    return any;
  }

  void task_lines(const GumboNode* list, int depth) {
    for (unsigned i = 0; i < list->v.element.children.length; ++i) {
      const GumboNode* li = child_at(list, i);
      if (is_blank_text(li)) continue;
      out += "<p>";
      // Marks where this item's text begins, so the two corrections below leave earlier output
      // alone.
      const std::size_t start = out.size();
      // A loose list's paragraphs run into the one line.
      for (unsigned k = 0; k < li->v.element.children.length; ++k) {
        const GumboNode* part = child_at(li, k);
        if (part->type == GUMBO_NODE_ELEMENT && part->v.element.tag == GUMBO_TAG_P) {
          // Writes the paragraph's content without its tag, as a paragraph is already open.
          children(part, depth + 2);
        } else {
          node(part, depth + 2);
        }
      }
      // A ticked box followed by " Milk" has come out as "☑  Milk" and becomes "☑ Milk". An item
      // with nothing after its box is left to the next loop, which takes off the box's own space
      // too.
      trim_box_gap(start);
      while (out.size() > start && std::string_view(" \t\r\n").find(out.back()) != std::string_view::npos)
        out.pop_back();
      out += "</p>";
    }
  }

  // "☐  text" from "<input> text": one space after the box.
  void trim_box_gap(std::size_t start) {
    for (std::string_view box : {kChecked, kUnchecked}) {
      if (out.compare(start, box.size(), box) != 0) continue;
      const std::size_t text = out.find_first_not_of(" \t\r\n", start + box.size());
      if (text != std::string::npos) out.erase(start + box.size(), text - start - box.size());
    }
  }

  void media(const GumboNode* node) {
    const char* type = attribute_of(node, "type");
    const char* hash = attribute_of(node, "hash");
    // Attachments that are not images leave nothing here.
    if (type == nullptr || hash == nullptr || !squeezed_lower(type).starts_with("image/")) return;
    // Builds the key under which read_enex_notes stores the image; lowercasing the hash matches
    // its hex digits. The temporary string lives until the call returns.
    image(node, ("enex-media:" + squeezed_lower(hash)).c_str());
  }

  void image(const GumboNode* node, const char* src) {
    const char* alt = attribute_of(node, "alt");
    std::optional<ImageSource> source;
    // An empty function would throw when called, so it is treated like a rewriter that gives no
    // source.
    if (src != nullptr && rewrite_) source = rewrite_(src);
    if (!source) {
      if (alt != nullptr) append_escaped_text(out, alt);
      return;
    }
    out += "<img src=\"";
    append_escaped_attribute(out, source->src);
    out += '"';
    if (alt != nullptr) {
      out += " alt=\"";
      append_escaped_attribute(out, alt);
      out += '"';
    }
    for (const char* size : {"width", "height"}) {
      const char* value = attribute_of(node, size);
      // A value of digits needs no escaping; percentages and units are dropped.
      if (all_digits(value)) out += std::string(" ") + size + "=\"" + value + '"';
    }
    if (source->local) {
      out += " data-local-path=\"";
      append_escaped_attribute(out, source->src);
      out += '"';
    }
    out += '>';
  }

  const ImageRewriter& rewrite_;
};

}  // namespace

bool is_safe_link(std::string_view href) {
  const std::string squeezed = squeezed_lower(href);
  // A relative address or a bare "#part" has no scheme and is refused as well.
  return squeezed.starts_with("http:") || squeezed.starts_with("https:") || squeezed.starts_with("mailto:");
}

Result<std::string> clean_note_html(std::string_view html, const ImageRewriter& rewrite) {
  // Comes before parsing, so markup nested too deep fails as a whole and does not reach the
  // recursive walk.
  if (!html_nesting_within(html, kMaxHtmlNesting)) return make_error("Nội dung lồng nhau quá sâu");
  const HtmlTree tree(html);
  Cleaner cleaner(rewrite);
  // Starts at the body's children, so the body tag itself is not written.
  cleaner.children(tree.body(), 0);
  return std::move(cleaner.out);
}

}  // namespace tovalnex
