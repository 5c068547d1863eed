#pragma once

#include <filesystem>

#include "core/app/environment.hpp"
#include "core/bridge/result.hpp"

namespace tovalnex {

inline constexpr const char* kAppIdentifier = "com.kestrav.tovalnex";

// The platform's app data directory for this app (not created): %APPDATA%\com.kestrav.tovalnex,
// $XDG_DATA_HOME/com.kestrav.tovalnex (default ~/.local/share), or
// ~/Library/Application Support/com.kestrav.tovalnex.
Result<std::filesystem::path> default_app_data_dir();

// The app data directory, created with any missing parents.
Result<std::filesystem::path> resolve_app_data_dir(const Environment& env);

}  // namespace tovalnex
