/*
 * Answers questions about the command line before any window exists: whether to print help or the
 * version, and whether the chosen Qt platform needs a display. The functions work on the arguments
 * and the passed environment value alone and keep no state, so they can run before Qt is set up.
 * The texts are returned, not printed, which leaves output and exit to the caller.
 */
#include "core/app/app_start.hpp"

#include <string_view>

#include "core/base/app_paths.hpp"
#include "core/commands/net/api_base.hpp"

namespace tovalnex {
namespace {

// Qt accepts its options with one dash or two.
bool is_option(std::string_view arg, std::string_view name) {
  // Drops one of two dashes, so "--platform" and "-platform" compare alike. The length test comes
  // first and keeps front() off an empty string.
  if (arg.starts_with("--")) arg.remove_prefix(1);
  return arg.size() == name.size() + 1 && arg.front() == '-' && arg.substr(1) == name;
}

// Plugin names may carry options ("xcb:foo=bar"); a list ("wayland;xcb") is tried in order, so it
// needs a display only when every entry does.
bool platform_list_needs_display(std::string_view list) {
  while (!list.empty()) {
    const auto end = list.find(';');
    std::string_view entry = list.substr(0, end);
    entry = entry.substr(0, entry.find(':'));
    // Empty entries are skipped, so an empty list counts as needing a display. "wayland;offscreen"
    // doesn't: its second entry can run without one. The prefix test also takes in names such as
    // "wayland-egl".
    if (!entry.empty() && entry != "xcb" && !entry.starts_with("wayland")) return false;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

// The first match wins, so "-v -h" prints the version. Other arguments are ignored.
StartRequest start_request(std::span<const char* const> args) {
  for (const char* arg : args) {
    const std::string_view a(arg);
    if (a == "-h" || a == "--help") return StartRequest::print_help;
    if (a == "-v" || a == "--version") return StartRequest::print_version;
  }
  return StartRequest::open_window;
}

std::string version_text() { return std::string(kAppName) + " " + kAppVersion + "\n"; }

std::string help_text() {
  std::string text;
  for (const std::string_view line : {
           "Usage: tovalnex [options]",
           "",
           "Tovalnex: local-first notes with a Vietnamese interface. Opens the notes window;",
           "a second start for the same user brings the running window forward.",
           "",
           "Options:",
           "  -h, --help         show this help and exit",
           "  -v, --version      show the version and exit",
           "  -platform NAME     Qt platform plugin (xcb, wayland, offscreen, ...)",
           "",
           "Environment:",
       }) {
    text.append(line).append("\n");
  }
  text += std::string("  TOVALNEX_API_BASE       cloud API base address (default ") + kDefaultApiBase + ")\n";
  text += "  TOVALNEX_SESSION_TOKEN  session token (otherwise read from the system credential store)\n";
  text += std::string("  XDG_DATA_HOME           notes are kept in $XDG_DATA_HOME/") + kAppIdentifier +
          " (default ~/.local/share)\n";
  text += "\nRun as root, the app turns the web engine's sandbox off and says so on standard error.\n";
  return text;
}

bool platform_needs_display(std::span<const char* const> args, const char* qpa_platform_env) {
  std::string_view platform = qpa_platform_env != nullptr ? qpa_platform_env : "";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_option(args[i], "display")) return false;
    // The index moves past the value so that it isn't read as an option. A later -platform
    // replaces an earlier one, and one without a value changes nothing.
    if (is_option(args[i], "platform") && i + 1 < args.size()) platform = args[++i];
  }
  return platform_list_needs_display(platform);
}

}  // namespace tovalnex
