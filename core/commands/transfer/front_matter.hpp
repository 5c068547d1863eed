#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovalnex {

// What an exported Markdown file says about its note in the YAML block at its top.
struct FrontMatter {
  std::optional<std::string> title;
  std::optional<std::string> id;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<bool> pinned;
};

// "---\ntitle: \"...\"\nid: ...\ncreated: ...\nupdated: ...\npinned: true\n---\n": texts as
// double-quoted YAML strings (which JSON strings are), so any title reads back as it was.
std::string write_front_matter(const FrontMatter& matter);

// The block at the top of `text` (the keys above, each `key: value` on one line: a double- or
// single-quoted string or a plain word; other keys and lines are ignored), and the text after it.
// No block: empty front matter and the whole text.
std::pair<FrontMatter, std::string_view> read_front_matter(std::string_view text);

}  // namespace tovalnex
