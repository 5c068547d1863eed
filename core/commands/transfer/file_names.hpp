#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tovalnex {

// A file name base from a note's title that Windows, macOS and Linux all accept: no control
// characters or any of <>:"/\|?*, no dot or space at either end, not one of Windows' device names
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension), whole characters within
// `max_bytes` bytes. "Tovalnex" when nothing is left or the title is the page's default.
std::string portable_file_base(std::string_view title, std::size_t max_bytes = 100);

// Names already given in one folder, compared as case-insensitive file systems do (every letter
// folded, accents composed), so "Note.md" and "note.md", "Ăn.md" and "ăn.md" never both appear.
class NameSet {
 public:
  // `base` + `extension`, or `base (2)` + `extension` and so on when taken; records the answer.
  std::string claim(std::string_view base, std::string_view extension);
  bool contains(std::string_view name) const;

 private:
  std::unordered_set<std::string> taken_;
};

}  // namespace tovalnex
