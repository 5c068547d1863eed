// get_cloud_server and set_cloud_server: the cloud address chosen in the app (the sign-in part,
// which needs a credential store, is in secret_store_tests.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/commands/net/cloud_server.hpp"
#include "tests/unit/support/core_fixture.hpp"
#include "tests/unit/support/loopback_server.hpp"

namespace tovalnex {
namespace {

using testing::CoreTest;
using testing::LoopbackServer;

// One loopback server plays three cloud servers, told apart by path prefix. The "from" value in a
// reply therefore shows which base address a request really used.
class CloudServerTest : public CoreTest {
 protected:
  CloudServerTest() {
    env_.api_base = server_.url("/builtin");
    env_.session_token = [] { return std::optional<std::string>("tok-1"); };
    use_cloud_server(std::nullopt);
    server_.answer("/builtin/v1/notes", {200, R"({"from":"builtin"})"});
    server_.answer("/mine/api/v1/notes", {200, R"({"from":"mine"})"});
    server_.answer("/env/v1/notes", {200, R"({"from":"env"})"});
  }

  // Replaces the CloudServer with a new one over the same file, as a restart would, so whatever
  // was saved earlier carries over. A null environment_base means that no address comes from the
  // environment.
  void use_cloud_server(std::optional<std::string> environment_base) {
    env_.cloud_server = std::make_shared<CloudServer>(file(), server_.url("/builtin"), std::move(environment_base));
  }
  std::filesystem::path file() const { return app_dir() / kCloudServerFile; }
  // The endpoint is joined to the current base: with /mine/api the request arrives at
  // /mine/api/v1/notes.
  Json post_sync() { return ok("api_post_secure", {{"endpoint", "v1/notes"}, {"body", {{"action", "sync"}}}}); }
  Json state(const std::string& base, bool custom, bool from_environment, bool signed_in) {
    return {{"base", base}, {"custom", custom}, {"fromEnvironment", from_environment}, {"signedIn", signed_in}};
  }

  LoopbackServer server_;
};

TEST_F(CloudServerTest, AnAddressSetInTheAppIsUsedAtOnceAndKept) {
  EXPECT_EQ(ok("get_cloud_server"), state(server_.url("/builtin"), false, false, true));
  EXPECT_EQ(post_sync(), Json({{"from", "builtin"}}));

  const std::string mine = server_.url("/mine/api");
  // The trailing slashes are dropped before the address is answered and saved. The empty token
  // leaves the session as it was, so signedIn stays true.
  EXPECT_EQ(ok("set_cloud_server", {{"base", mine + "//"}, {"token", ""}}), state(mine, true, false, true));
  EXPECT_EQ(post_sync(), Json({{"from", "mine"}})) << "the next request goes to the new address";
  EXPECT_EQ(Json::parse(testing::read_file(file()))["base"], mine);

  // A restart reads it back.
  use_cloud_server(std::nullopt);
  EXPECT_EQ(ok("get_cloud_server"), state(mine, true, false, true));

  // The empty address goes back to the built-in one and forgets the saved one.
  EXPECT_EQ(ok("set_cloud_server", {{"base", ""}, {"token", ""}}), state(server_.url("/builtin"), false, false, true));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(post_sync(), Json({{"from", "builtin"}}));
  // Reading through a new object shows that the reset also holds after a restart.
  use_cloud_server(std::nullopt);
  EXPECT_EQ(ok("get_cloud_server")["custom"], false);
}

TEST_F(CloudServerTest, TheEnvironmentStillWins) {
  use_cloud_server(server_.url("/env"));
  EXPECT_EQ(ok("get_cloud_server"), state(server_.url("/env"), false, true, true));
  // The call succeeds, yet its answer describes the address in effect, which is still the one from
  // the environment.
  EXPECT_EQ(ok("set_cloud_server", {{"base", server_.url("/mine/api")}, {"token", ""}}),
            state(server_.url("/env"), false, true, true));
  EXPECT_EQ(post_sync(), Json({{"from", "env"}}));
  // Saved all the same: it applies once the variable is gone.
  use_cloud_server(std::nullopt);
  EXPECT_EQ(ok("get_cloud_server"), state(server_.url("/mine/api"), true, false, true));
}

TEST_F(CloudServerTest, AnAddressThatIsNotAnHttpUrlIsRefusedAndChangesNothing) {
  const std::string mine = server_.url("/mine/api");
  // A good address is saved first, so that a refused one which cleared or replaced it would show
  // up below.
  ok("set_cloud_server", {{"base", mine}, {"token", ""}});
  // Covers a wrong or missing scheme, an empty host with and without a port, a user part, and
  // white space before, inside and after the host.
  for (const char* bad : {"ftp://example.com/api", "localhost:8787/api", "http://", "https:///api", "http://:80/api",
                          "http://exa mple.com/api", "javascript:alert(1)", "http://user@example.com/api",
                          " http://example.com/api", "http://example.com/a\npi"}) {
    // A null token passes the argument check, so the error can come from the address alone.
    EXPECT_EQ(fails("set_cloud_server", {{"base", bad}, {"token", nullptr}}), kBadServerAddress) << bad;
  }
  EXPECT_EQ(ok("get_cloud_server"), state(mine, true, false, true));
  EXPECT_EQ(Json::parse(testing::read_file(file()))["base"], mine);
  // A saved file that does not hold an address counts as none.
  testing::write_file(file(), R"({"base":"gopher://x"})");
  use_cloud_server(std::nullopt);
  EXPECT_EQ(ok("get_cloud_server")["base"], server_.url("/builtin"));
}

TEST_F(CloudServerTest, ArgumentsAreCheckedAndTheTokenIsNeverAnswered) {
  EXPECT_EQ(fails("set_cloud_server", {{"base", 5}, {"token", ""}}),
            "invalid args `base` for command `set_cloud_server`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(
      fails("set_cloud_server", {{"base", ""}, {"token", 7}}),
      "invalid args `token` for command `set_cloud_server`: invalid type: integer `7`, expected a string or null");
  // Leaving the token out is an error, unlike passing null, which is accepted.
  EXPECT_EQ(fails("set_cloud_server", {{"base", ""}}),
            "invalid args `token` for command `set_cloud_server`: command set_cloud_server missing required key token");
  // Without a credential store a new token cannot be kept: nothing changes.
  env_.secrets = nullptr;
  // rfind with position 0 can match at the start alone, so a result of 0 means that the message
  // begins with this text.
  EXPECT_EQ(
      fails("set_cloud_server", {{"base", server_.url("/mine/api")}, {"token", "new"}}).rfind("Không có dịch vụ", 0),
      0u);
  // The address itself was valid, so the absent file shows that a token which cannot be kept also
  // stops the address from being saved.
  EXPECT_FALSE(std::filesystem::exists(file()));
  Json answer = ok("get_cloud_server");
  // Searching the whole serialised answer catches the token under any key, not just an expected
  // one.
  EXPECT_EQ(answer.dump().find("tok-1"), std::string::npos);
  env_.session_token = [] { return std::optional<std::string>(); };
  EXPECT_EQ(ok("get_cloud_server")["signedIn"], false);
}

// A reader thread polls base() during 200 saves; a torn or half-updated string would match none of
// the three allowed addresses.
TEST_F(CloudServerTest, WorkersReadTheAddressWhileItChanges) {
  const std::string a = server_.url("/a/api"), b = server_.url("/b/api");
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!done) {
      std::string base = env_.cloud_server->base();
      // The built-in address is allowed because the reader may run before the first save.
      if (base != a && base != b && base != server_.url("/builtin")) ++odd;
    }
  });
  // Odd steps save a and even ones b, so the last step, 199, leaves a, as checked at the end.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(env_.cloud_server->save(i % 2 ? a : b).ok());
  done = true;
  // The reader uses locals of this test by reference, so it has to finish before they go out of
  // scope and before the count is final.
  reader.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(env_.cloud_server->base(), a);
}

}  // namespace
}  // namespace tovalnex
