#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tovalnex {

// Where an image of a cleaned note points: an address the page may load (https:, data:image/), or
// a file of the images folder, then also kept in data-local-path as the page does.
struct ImageSource {
  std::string src;
  bool local = false;
};

// Decides each image's source from the one in the markup (for Evernote's <en-media>,
// "enex-media:<md5>"); no value drops the image and keeps its alt text.
using ImageRewriter = std::function<std::optional<ImageSource>(std::string_view src)>;

// Whether a link may stay: http:, https: and mailto: only.
bool is_safe_link(std::string_view href);

// The note's HTML with a fixed set of tags and attributes: scripts, styles, handlers, forms,
// frames and unknown links taken out; of styles only a span's colours, weight, slant and lines
// stay. Check boxes (an <input>
// or Evernote's <en-todo>) become "☐ " or "☑ " in the text, and a list made only of such items a
// paragraph per item, as the editor writes them. Fails for markup nested too deep.
Result<std::string> clean_note_html(std::string_view html, const ImageRewriter& rewrite);

}  // namespace tovalnex
