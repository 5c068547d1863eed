#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>

namespace tovalnex {

// A parsed HTML fragment or document (gumbo), freed with the object.
class HtmlTree {
 public:
  explicit HtmlTree(std::string_view html);
  ~HtmlTree();
  HtmlTree(const HtmlTree&) = delete;
  HtmlTree& operator=(const HtmlTree&) = delete;

  // The <body> element (gumbo always makes one).
  const GumboNode* body() const;

 private:
  std::string text_;
  GumboOutput* output_;
};

// Whether no element in `html` lies deeper than `limit` elements, judged from its tags alone
// (void elements open nothing; as in HTML, "<x/>" opens x), following the parser where it matters:
// end tags close what they match or nothing, a block's start closes an open <p>, and formatting
// closed by something else is opened again in what follows (a few such, so many times in all).
// Checked before parsing: the parser itself keeps no bound, and every tree walker here recurses.
bool html_nesting_within(std::string_view html, int limit);

// The element's lower-case tag name, also for elements gumbo does not know (en-todo).
std::string tag_name_of(const GumboNode* node);
// The attribute's value, or null.
const char* attribute_of(const GumboNode* node, const char* name);

void append_escaped_text(std::string& out, std::string_view text);
void append_escaped_attribute(std::string& out, std::string_view text);

}  // namespace tovalnex
