#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovalnex {

// An image carried inside the imported file itself (Evernote's resources).
struct EmbeddedImage {
  std::string bytes;
  std::string extension;
};

// One note as read from another app's file, before cleaning and storing. Images are referred to
// by the markup: a path relative to the file, a data: or https: address, or "enex-media:<md5>"
// for one in `embedded`.
struct ImportedNote {
  std::string title;
  std::string html;
  // App timestamps (RFC 3339, UTC); no value: the importer decides.
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  bool pinned = false;
  std::unordered_map<std::string, EmbeddedImage> embedded;
};

// An app timestamp for a date another app wrote: RFC 3339, "YYYY-MM-DD HH:MM:SS" or a bare date.
std::optional<std::string> imported_timestamp(std::string_view text);

// The page's rule for a note without a title: its first line of text, at most 50 characters.
std::string title_from_text(std::string_view text);

// The plain text as paragraphs: one <p> per line, escaped.
std::string text_to_html(std::string_view text);

}  // namespace tovalnex
