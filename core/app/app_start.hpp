#pragma once

#include <span>
#include <string>

namespace tovalnex {

// What the command line asks of the desktop app before any window or display is involved.
enum class StartRequest { open_window, print_version, print_help };

// args: the arguments after the program name. Qt's and Chromium's own options pass through.
StartRequest start_request(std::span<const char* const> args);

std::string version_text();
std::string help_text();

// Whether the Qt platform the app will use draws through a display server (X11 or Wayland): the
// one named by -platform, else QT_QPA_PLATFORM (null when unset), else the default. A display
// named by -display counts as given, so it needs no environment variable.
bool platform_needs_display(std::span<const char* const> args, const char* qpa_platform_env);

inline constexpr const char* kNoDisplayMessage =
    "tovalnex: no graphical display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the "
    "window cannot open; start Tovalnex from a desktop session.";
inline constexpr const char* kRootSandboxMessage =
    "tovalnex: running as root, so the web engine's sandbox is turned off (Chromium refuses to "
    "sandbox root).";

}  // namespace tovalnex
