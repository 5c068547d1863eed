#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovalnex {

// The page files are served from the app's own origin. A path that is not among them falls back
// to the path + ".html", then the path + "/index.html", then "/index.html". Answers the asset path
// to serve, or nothing when even "/index.html" is missing.
std::optional<std::string> resolve_asset_path(std::string_view request_path,
                                              const std::function<bool(const std::string&)>& exists);

// Media type of a served page file, by extension.
std::string asset_media_type(std::string_view asset_path);

// Links the shell may hand to the system's default handler (browser, mail client).
bool is_external_link_allowed(std::string_view url);

}  // namespace tovalnex
