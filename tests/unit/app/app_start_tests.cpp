/*
 * Checks what is decided from the command line and the platform setting: which start request the
 * arguments make, what the version and help texts hold, and whether a display is needed. The two
 * decision tests are tables; each row becomes one call plus a printable line of its input, so a
 * failed expectation names its case and the loop goes on. The platform value is passed as an
 * argument, so the tests set no environment variable.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_start.hpp"

namespace tovalnex {
namespace {

// The first of these options in argument order decides, so --help before --version gives help and
// the reverse gives the version. An argument must match whole: -version and --versions still open
// the window.
TEST(AppStartTest, VersionAndHelpAreAnsweredBeforeAnyWindow) {
  struct Case {
    std::vector<const char*> args;
    StartRequest expected;
  };
  const std::vector<Case> cases = {
      {{}, StartRequest::open_window},
      {{"--version"}, StartRequest::print_version},
      {{"-v"}, StartRequest::print_version},
      {{"--help"}, StartRequest::print_help},
      {{"-h"}, StartRequest::print_help},
      {{"-platform", "offscreen", "--version"}, StartRequest::print_version},
      {{"--help", "--version"}, StartRequest::print_help},
      {{"--version", "--help"}, StartRequest::print_version},
      // Qt's and Chromium's options are theirs.
      {{"-platform", "xcb", "--remote-debugging-port=9222"}, StartRequest::open_window},
      {{"-version"}, StartRequest::open_window},
      {{"--versions"}, StartRequest::open_window},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    EXPECT_EQ(start_request(c.args), c.expected) << line;
  }
}

TEST(AppStartTest, VersionAndHelpTexts) {
  EXPECT_EQ(version_text(), std::string("Tovalnex ") + TOVALNEX_VERSION + "\n");
  const std::string help = help_text();
  EXPECT_TRUE(help.starts_with("Usage: tovalnex [options]\n")) << help;
  for (const char* part : {"--help", "--version", "-platform", "TOVALNEX_API_BASE", "TOVALNEX_SESSION_TOKEN",
                           "XDG_DATA_HOME", "com.kestrav.tovalnex", "root"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(help.back(), '\n');
}

TEST(AppStartTest, OnlyDisplayServerPlatformsNeedADisplay) {
  struct Case {
    std::vector<const char*> args;
    const char* qpa_platform;
    bool needs_display;
  };
  // A platform on the command line outranks the second column, in both directions. In a list
  // separated by semicolons one platform that needs no display is enough: wayland;offscreen gives
  // false, wayland;xcb gives true. Text after a colon does not count, so xcb:nograb is judged as
  // xcb.
  const std::vector<Case> cases = {
      {{}, nullptr, true},
      {{}, "", true},
      {{}, "xcb", true},
      {{}, "wayland", true},
      {{}, "wayland-egl", true},
      {{}, "wayland;xcb", true},
      {{}, "xcb:nograb", true},
      {{}, "offscreen", false},
      {{}, "minimal", false},
      {{}, "wayland;offscreen", false},
      {{"-platform", "offscreen"}, nullptr, false},
      {{"--platform", "offscreen"}, "xcb", false},
      {{"-platform", "xcb"}, "offscreen", true},
      {{"-platform", "vnc:size=800x600"}, nullptr, false},
      // A display named on the command line needs no environment variable.
      {{"-display", ":3"}, nullptr, false},
      // An option without its value changes nothing.
      {{"-platform"}, nullptr, true},
      {{"-platformoffscreen"}, nullptr, true},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    // A std::string must not be built from a null pointer, so the unset case gets a text of its
    // own.
    line += "QT_QPA_PLATFORM=" + std::string(c.qpa_platform != nullptr ? c.qpa_platform : "(unset)");
    EXPECT_EQ(platform_needs_display(c.args, c.qpa_platform), c.needs_display) << line;
  }
}

TEST(AppStartTest, MessagesAreOneLine) {
  // Unlike the version and help texts, these hold no newline, not even a final one.
  for (const std::string_view message : {kNoDisplayMessage, kRootSandboxMessage}) {
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(message.starts_with("tovalnex: ")) << message;
  }
}

}  // namespace
}  // namespace tovalnex
