/*
 * Checks three rules for the app's pages: which stored file answers a requested path, which media
 * type a file gets from its name, and which links may open outside the app. Path lookup asks a
 * callback whether a file exists, so a set of names stands in for real files.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/app/page_rules.hpp"

namespace tovalnex {
namespace {

TEST(PageRulesTest, MissingPathsFallBackInOrder) {
  const std::set<std::string> files = {"/index.html", "/styles.css", "/main.js", "/about.html", "/help/index.html"};
  const auto exists = [&](const std::string& p) { return files.contains(p); };
  struct Case {
    std::string request, served;
  };
  // An exact match is served as it is, then a page with .html added or an index.html inside the
  // folder is found. Whatever matches nothing gets the start page, even a missing script.
  for (const auto& c : std::vector<Case>{{"/main.js", "/main.js"},
                                         {"/", "/index.html"},
                                         {"", "/index.html"},
                                         {"/about", "/about.html"},
                                         {"/help", "/help/index.html"},
                                         {"/help/", "/help/index.html"},
                                         {"/no/such/file.js", "/index.html"}}) {
    EXPECT_EQ(resolve_asset_path(c.request, exists), c.served) << c.request;
  }
  // The start page is looked up too, so when nothing exists there is no result.
  EXPECT_EQ(resolve_asset_path("/x", [](const std::string&) { return false; }), std::nullopt);
}

TEST(PageRulesTest, ScriptsAreServedAsJavaScript) {
  EXPECT_EQ(asset_media_type("/main.js"), "text/javascript");
  EXPECT_EQ(asset_media_type("/index.html"), "text/html");
  EXPECT_EQ(asset_media_type("/styles.css"), "text/css");
  EXPECT_EQ(asset_media_type("/blob"), "application/octet-stream");
}

TEST(PageRulesTest, OnlyWebMailAndPhoneLinksLeaveTheApp) {
  // The scheme is compared without regard to case. Text without a scheme is refused.
  for (const char* allowed :
       {"http://a.example/", "https://a.example/x?y", "HTTPS://A.EXAMPLE", "mailto:a@b.c", "tel:+84123"}) {
    EXPECT_TRUE(is_external_link_allowed(allowed)) << allowed;
  }
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "tovalnex://app/index.html",
                              "data:text/html,x", "ftp://a.example/", "no-scheme", ""}) {
    EXPECT_FALSE(is_external_link_allowed(refused)) << refused;
  }
}

}  // namespace
}  // namespace tovalnex
