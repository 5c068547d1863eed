/*
 * Decides which page file answers a request, which media type it gets and which links may leave
 * the app. The functions hold no state and touch no disk: whether a file exists is asked through
 * the caller's callback.
 */
#include "core/app/page_rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovalnex {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
  // above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<std::string> resolve_asset_path(std::string_view request_path,
                                              const std::function<bool(const std::string&)>& exists) {
  std::string path(request_path.empty() ? "/" : request_path);
  if (path.front() != '/') path.insert(path.begin(), '/');
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // For "/notes/" the candidates are "/notes/", "/notes/.html", "/notes/index.html" and
  // "/index.html". Trimming the slashes avoids a double one before "index.html".
  const std::array<std::string, 4> candidates = {
      path, path + ".html", (trimmed == "/" ? std::string() : trimmed) + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    // "/" itself names no file; only whole file paths are looked up.
    if (candidate.back() != '/' && exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string asset_media_type(std::string_view asset_path) {
  struct Type {
    std::string_view extension, media;
  };
  static constexpr std::array<Type, 9> kTypes = {{{".html", "text/html"},
                                                  {".css", "text/css"},
                                                  {".js", "text/javascript"},
                                                  {".mjs", "text/javascript"},
                                                  {".json", "application/json"},
                                                  {".svg", "image/svg+xml"},
                                                  {".png", "image/png"},
                                                  {".ico", "image/x-icon"},
                                                  {".woff2", "font/woff2"}}};
  const std::string path = lower(asset_path);
  for (const auto& type : kTypes) {
    // The dot is part of the suffix, so ".js" matches neither ".mjs" nor ".json" and the order of
    // the table doesn't matter.
    if (path.ends_with(type.extension)) return std::string(type.media);
  }
  return "application/octet-stream";
}

bool is_external_link_allowed(std::string_view url) {
  const auto colon = url.find(':');
  // A link without a scheme, such as a relative path, is refused.
  if (colon == std::string_view::npos) return false;
  const std::string scheme = lower(url.substr(0, colon));
  // The whole scheme must match, in any letter case: "HTTPS:" passes, while "file:" and
  // "javascript:" don't.
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace tovalnex
