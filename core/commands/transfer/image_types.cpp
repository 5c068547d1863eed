/*
 * Translates between image file extensions and MIME types through one table, searched in either
 * direction. Input is lower-cased first, and the aliases "jpeg" and "image/jpg" both end up as
 * "jpg", which the table holds. Whatever the table lacks gives empty text.
 */
#include "core/commands/transfer/image_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovalnex {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string stored_image_extension(std::string_view extension) {
  std::string ext = lower(extension);
  // Drops one leading dot only: ".JPEG" becomes "jpeg" and then "jpg", while "..png" becomes
  // ".png" and matches nothing.
  if (ext.starts_with('.')) ext.erase(0, 1);
  if (ext == "jpeg") ext = "jpg";
  for (const auto& [known, mime] : kTypes)
    if (ext == known) return ext;
  return "";
}

std::string image_extension_of_mime(std::string_view mime) {
  std::string type = lower(mime);
  type.erase(0, type.find_first_not_of(" \t\r\n"));
  // For blank input npos + 1 wraps to 0, so this erases from the start and stays in range.
  type.erase(type.find_last_not_of(" \t\r\n") + 1);
  if (type == "image/jpg") return "jpg";
  for (const auto& [extension, known] : kTypes)
    if (type == known) return std::string(extension);
  return "";
}

std::string image_mime_of_extension(std::string_view extension) {
  const std::string ext = stored_image_extension(extension);
  for (const auto& [known, mime] : kTypes)
    if (ext == known) return std::string(mime);
  return "";
}

}  // namespace tovalnex
