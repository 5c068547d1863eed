#pragma once

#include <filesystem>

#include "core/base/result.hpp"

namespace tovalnex {

// The app's name towards the system: its data folder, its credential store entries, its socket.
inline constexpr const char* kAppIdentifier = "com.kestrav.tovalnex";
inline constexpr const char* kAppName = "Tovalnex";
// From the project's version in the top-level CMakeLists.txt.
inline constexpr const char* kAppVersion = TOVALNEX_VERSION;

// The platform's app data directory for this app (not created): the roaming AppData known folder
// (%APPDATA%) + \com.kestrav.tovalnex,
// $XDG_DATA_HOME/com.kestrav.tovalnex (default ~/.local/share), or
// ~/Library/Application Support/com.kestrav.tovalnex.
Result<std::filesystem::path> default_app_data_dir();

}  // namespace tovalnex
