#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusVirtualObject>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "core/commands/net/cloud_server.hpp"
#include "core/commands/net/secret_store.hpp"
#include "core/commands/net/session_token.hpp"
#include "tests/unit/support/core_fixture.hpp"
#include "tests/unit/support/loopback_server.hpp"

namespace tovalnex {
namespace {

// A variable set to an empty string counts as unset, so `NAME=` in front of the command turns a
// switch off just as leaving it out does.
bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Names no other run uses, so a test never reads what an earlier one left behind.
std::string unique_name(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  return stem + "-" + std::to_string(random());
}

// Whether any file under HOME holds `needle` as plain bytes (the keyring file itself is encrypted).
bool home_holds_plain_text(const std::string& needle) {
  // Without HOME there is no tree to search and the answer is false.
  const char* home = std::getenv("HOME");
  if (home == nullptr) return false;
  std::error_code ec;
  // The error-code overloads keep an unreadable directory from throwing out of the test. A failed
  // step ends the walk, so false means no match in the files reached up to then.
  for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && testing::read_file(it->path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Runs against the Secret Service of scripts/with-secret-service.sh. Run by hand outside it, the
// tests skip when there is no session bus at all; ctest sets TOVALNEX_REQUIRE_SECRET_SERVICE so
// that they can never skip there.
class SecretStoreTest : public testing::CoreTest {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so no test sees `store_` while it is
    // still null. With the second variable set, a missing bus shows up as failures instead.
    if (!env_set("DBUS_SESSION_BUS_ADDRESS") && !env_set("TOVALNEX_REQUIRE_SECRET_SERVICE")) {
      GTEST_SKIP() << "no session bus; run through scripts/with-secret-service.sh";
    }
    store_ = std::make_shared<SecretStore>();
    env_.secrets = store_;
  }

  // The same object as `env_.secrets`, so a test can write through a command and check the result
  // here directly.
  std::shared_ptr<SecretStore> store_;
};

TEST_F(SecretStoreTest, WritesReadsOverwritesAndRemoves) {
  const std::string name = unique_name("ai_key_groq");
  // The result has two layers: the outer one says whether the service answered, the inner optional
  // whether the entry exists. A missing entry is therefore a successful read holding nullopt.
  const auto missing = store_->read(name);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store_->write(name, "gsk_first").ok());
  auto read = store_->read(name);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "gsk_first");

  // Multi-byte characters, an emoji and spaces must all come back unchanged, and the new value
  // must replace the first one under the same name.
  const std::string second = "khóa thứ hai 🔑 with spaces";
  const Status overwritten = store_->write(name, second);
  ASSERT_TRUE(overwritten.ok()) << overwritten.error();
  EXPECT_EQ(*store_->read(name), second);

  // Other entries are untouched.
  const std::string other = unique_name("ai_key_openai");
  ASSERT_TRUE(store_->write(other, "sk-other").ok());
  EXPECT_EQ(*store_->read(name), second);

  ASSERT_TRUE(store_->remove(name).ok());
  EXPECT_EQ(*store_->read(name), std::nullopt);
  EXPECT_TRUE(store_->remove(name).ok()) << "removing a missing entry is not an error";
  EXPECT_EQ(*store_->read(other), "sk-other");
  ASSERT_TRUE(store_->remove(other).ok());
}

TEST_F(SecretStoreTest, SecretsNeverLandInAPlainFile) {
  // The random part ties any match to this run, since a fixed text could also be found in a file
  // left by an earlier one.
  const std::string value = "plain-text-probe-" + unique_name("v");
  const std::string name = unique_name("probe");
  ASSERT_TRUE(store_->write(name, value).ok());
  // The search has to come before the removal, which could also take away the copy it is looking
  // for.
  EXPECT_FALSE(home_holds_plain_text(value));
  ASSERT_TRUE(store_->remove(name).ok());
}

TEST_F(SecretStoreTest, WorksFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates under them. Each thread writes
  // only its own slot, which needs no lock.
  std::vector<std::string> outcomes(6);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    threads.emplace_back([this, i, &outcomes] {
      const std::string name = unique_name("thread" + std::to_string(i));
      const std::string value = "value-" + std::to_string(i);
      // Leaving early keeps the slot empty, and the comparison after the joins then fails for that
      // index.
      if (!store_->write(name, value).ok()) return;
      auto read = store_->read(name);
      if (read.ok() && *read) outcomes[i] = **read;
      store_->remove(name);
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], "value-" + std::to_string(i));
}

TEST_F(SecretStoreTest, CommandsReachTheStoreButNeverReadTheSessionToken) {
  const std::string name = unique_name("ai_key_gemini");
  // Over the command interface a missing entry is JSON null and not an error, both before the
  // first write and after the delete.
  EXPECT_EQ(ok("secret_get", {{"name", name}}), Json(nullptr));
  EXPECT_EQ(ok("secret_set", {{"name", name}, {"value", "AIza-key"}}), Json(nullptr));
  EXPECT_EQ(ok("secret_get", {{"name", name}}), Json("AIza-key"));
  EXPECT_EQ(ok("secret_delete", {{"name", name}}), Json(nullptr));
  EXPECT_EQ(ok("secret_get", {{"name", name}}), Json(nullptr));
  EXPECT_EQ(ok("secret_delete", {{"name", name}}), Json(nullptr));

  // The page may sign in and out, but only the core reads the token back.
  EXPECT_EQ(ok("secret_set", {{"name", "session_token"}, {"value", "sess-42"}}), Json(nullptr));
  EXPECT_EQ(fails("secret_get", {{"name", "session_token"}}), "Không được phép đọc khóa này");
  EXPECT_EQ(read_session_token(*store_), "sess-42");
  // The variable takes precedence over the stored token, so this check only holds when it is
  // unset.
  if (!env_set("TOVALNEX_SESSION_TOKEN")) {
    EXPECT_EQ(session_token_from_environment(store_.get()), "sess-42");
  }
  EXPECT_EQ(ok("secret_delete", {{"name", "session_token"}}), Json(nullptr));
  EXPECT_EQ(read_session_token(*store_), std::nullopt);

  EXPECT_EQ(fails("secret_get", {{"name", ""}}), "Tên khóa không được để trống");
  EXPECT_EQ(fails("secret_set", {{"name", name}}),
            "invalid args `value` for command `secret_set`: command secret_set missing required key value");
}

TEST_F(SecretStoreTest, SetCloudServerSignsInAndOutForTheNextRequest) {
  if (env_set("TOVALNEX_SESSION_TOKEN")) GTEST_SKIP() << "TOVALNEX_SESSION_TOKEN overrides the stored token";
  testing::LoopbackServer server;
  // The path is the server's base `/api` followed by the endpoint `v1/notes` that the posts below
  // use.
  server.answer("/api/v1/notes", {200, R"({"success":true})"});
  env_.cloud_server = std::make_shared<CloudServer>(app_dir() / kCloudServerFile, server.url("/api"), std::nullopt);
  // The token is looked up when the function is called, not captured now, so signing in or out
  // takes effect on the next post. The captured pointer keeps the store alive as long as the
  // function.
  env_.session_token = [store = store_] { return session_token_from_environment(store.get()); };
  auto post = [&] { ok("api_post_secure", {{"endpoint", "v1/notes"}, {"body", Json::object()}}); };

  // The token argument has three forms: null signs out, text signs in with that token, and an
  // empty string leaves the current state alone.
  EXPECT_EQ(ok("set_cloud_server", {{"base", ""}, {"token", nullptr}})["signedIn"], false);
  EXPECT_EQ(ok("set_cloud_server", {{"base", ""}, {"token", "sess-new"}})["signedIn"], true);
  EXPECT_EQ(read_session_token(*store_), "sess-new");
  post();
  // The empty token keeps the one held.
  EXPECT_EQ(ok("set_cloud_server", {{"base", server.url("/api")}, {"token", ""}})["signedIn"], true);
  post();
  EXPECT_EQ(ok("set_cloud_server", {{"base", ""}, {"token", nullptr}})["signedIn"], false);
  EXPECT_EQ(read_session_token(*store_), std::nullopt);
  post();

  auto requests = server.requests();
  // Must stop the test on a mismatch, because the lines below index three requests.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Json::parse(requests[0].body)["session_token"], "sess-new");
  EXPECT_EQ(Json::parse(requests[1].body)["session_token"], "sess-new");
  // After signing out the key is left out of the body altogether, not sent as null.
  EXPECT_FALSE(Json::parse(requests[2].body).contains("session_token"));
  // Searching the whole reply as text catches the token under whatever key it might appear.
  EXPECT_EQ(ok("get_cloud_server").dump().find("sess-new"), std::string::npos);
}

class SecretCommandsTest : public testing::CoreTest {};

TEST_F(SecretCommandsTest, WithoutAStoreEveryCommandSaysSo) {
  env_.secrets = nullptr;
  EXPECT_EQ(fails("secret_get", {{"name", "ai_key_groq"}}), kNoSecretService);
  EXPECT_EQ(fails("secret_set", {{"name", "ai_key_groq"}, {"value", "v"}}), kNoSecretService);
  EXPECT_EQ(fails("secret_delete", {{"name", "ai_key_groq"}}), kNoSecretService);
  // The session token stays unreadable whatever the store.
  EXPECT_EQ(fails("secret_get", {{"name", "session_token"}}), "Không được phép đọc khóa này");
}

// Run by ctest with a session bus address that leads nowhere.
TEST(SecretStoreWithoutService, AnswersAClearErrorAndNeverFallsBackToPlainText) {
  if (!env_set("TOVALNEX_EXPECT_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs a machine without a credential service";
  SecretStore store;
  // Only the start is compared, because the detail after the colon comes from the failure itself.
  const std::string prefix = std::string(kNoSecretService) + ": ";
  const Status written = store.write("ai_key_groq", "gsk-no-service-probe");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with(prefix)) << written.error();
  const auto read = store.read("ai_key_groq");
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().starts_with(prefix)) << read.error();
  EXPECT_FALSE(home_holds_plain_text("gsk-no-service-probe"));
  // A failed read looks the same as no token here: the caller gets nullopt and no error.
  EXPECT_EQ(read_session_token(store), std::nullopt);
}

// Owns the Secret Service's name on the bus and never answers a call, as a hung or half-started
// credential service does.
class SilentSecretService : public QDBusVirtualObject {
 public:
  // Uses a named connection of its own, apart from the default session connection. Registration
  // can fail, for instance when another process owns the name, so callers check `registered()`
  // first.
  SilentSecretService() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "silent-secrets")) {
    registered_ = bus_.registerService("org.freedesktop.secrets") &&
                  bus_.registerVirtualObject("/", this, QDBusConnection::SubPath);
  }
  ~SilentSecretService() override {
    // The bus keeps a raw pointer to this object, and `bus_` still holds the connection open at
    // this point, so the object must be unregistered before it is gone.
    bus_.unregisterObject("/", QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus("silent-secrets");
  }
  bool registered() const { return registered_; }
  // Returning true tells Qt the message was handled, so Qt sends no error reply of its own. As
  // nothing else replies either, the caller waits until its own time limit. Returning false would
  // give it a quick error.
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
  QString introspect(const QString&) const override { return {}; }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

// Run by ctest in a private session bus of its own.
class SecretStoreNotAnswering : public testing::CoreTest {};

TEST_F(SecretStoreNotAnswering, EveryCallEndsWithinTheTimeLimitWithTheNoServiceText) {
  if (!env_set("TOVALNEX_SILENT_SECRET_SERVICE")) GTEST_SKIP() << "needs a private session bus";
  using Clock = std::chrono::steady_clock;
  SilentSecretService service;
  ASSERT_TRUE(service.registered());
  const std::string expected = std::string(kNoSecretService) + ": dịch vụ không trả lời";
  constexpr auto kLimit = std::chrono::milliseconds(1500);
  auto store = std::make_shared<SecretStore>(kSecretServiceName, kLimit);
  env_.secrets = store;

  // What the settings dialog sends on every save: it waits out the limit given here, not the
  // default one, which is many times longer than this bound.
  const auto start = Clock::now();
  EXPECT_EQ(fails("secret_set", {{"name", "ai_key_groq"}, {"value", "gsk-silent-probe"}}), expected);
  EXPECT_GE(Clock::now() - start, kLimit);
  EXPECT_LT(Clock::now() - start, SecretStore::kDefaultAnswerTimeout / 2);

  // While that call is outstanding, later ones are not queued behind it: they fail at once. Made
  // through a store whose limit is longer than the test may run, a call that waited would not
  // answer before the test's time limit.
  auto patient = std::make_shared<SecretStore>(kSecretServiceName, std::chrono::minutes(10));
  env_.secrets = patient;
  EXPECT_EQ(fails("secret_get", {{"name", "ai_key_groq"}}), expected);
  EXPECT_EQ(fails("secret_delete", {{"name", "ai_key_groq"}}), expected);
  EXPECT_EQ(patient->write("other", "v").error(), expected);
  EXPECT_EQ(store->write("other", "v").error(), expected);
  EXPECT_EQ(read_session_token(*patient), std::nullopt);
  EXPECT_FALSE(home_holds_plain_text("gsk-silent-probe"));
}

}  // namespace
}  // namespace tovalnex

int main(int argc, char** argv) {
  // QtKeychain runs its jobs on Qt event loops, which need an application object.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // `app` is a local of this function, so it outlives every test and is destroyed only after the
  // result is known.
  return RUN_ALL_TESTS();
}
