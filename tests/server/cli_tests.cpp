// The tovalnex-server executable: its command line, its accounts, a clean stop, and what a
// SIGKILL in the middle of a stream of syncs leaves behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

class ExecutableTest : public ::testing::Test {
 protected:
  virtual Backend backend() const = 0;
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(backend());
    if (db_->location().empty()) {
      const char* require = std::getenv("TOVALNEX_REQUIRE_POSTGRES");
      if (require && std::string(require) == "1") FAIL() << db_->missing();
      GTEST_SKIP() << db_->missing();
    }
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGKILL);
      wait_for(server_);
    }
  }

  Finished run(std::vector<std::string> args) {
    auto out = db_->folder() / "out.txt", err = db_->folder() / "err.txt";
    Finished result;
    result.status = wait_for(spawn(args, out, err));
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
  }

  // Starts `serve` on a free port and waits until it listens.
  int serve() {
    auto log = db_->folder() / ("serve-" + std::to_string(++serves_) + ".log");
    server_ = spawn({"serve", "--listen", "127.0.0.1:0", "--database", db_->location(), "--files",
                     (db_->folder() / "files").string()},
                    db_->folder() / "serve.out", log);
    return wait_until_listening(log);
  }

  std::unique_ptr<TestDatabase> db_;
  pid_t server_ = -1;
  int serves_ = 0;
};

class CliTest : public ExecutableTest, public ::testing::WithParamInterface<Backend> {
 protected:
  Backend backend() const override { return GetParam(); }
};

// TLS does not depend on the database.
class TlsTest : public ExecutableTest {
 protected:
  Backend backend() const override { return Backend::kSqlite; }
};

Json sync_message(const std::string& token, const Json& notes, const std::string& mark) {
  return Json{{"action", "sync"},
              {"local_notes", notes},
              {"last_sync_at", mark},
              {"product_code", "TOVALNEX"},
              {"session_token", token}};
}

TEST(ServerCommandLine, HelpAndVersionAnswerWithoutStartingAnything) {
  auto folder = std::filesystem::temp_directory_path() / ("tovalnex-cli-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (const char* flag : {"--help", "--version"}) {
    auto out = folder / "out", err = folder / "err";
    int status = wait_for(spawn({flag}, out, err));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << flag;
    std::string text = read_all(out);
    if (std::string(flag) == "--version") {
      EXPECT_EQ(text, std::string("tovalnex-server ") + TOVALNEX_VERSION + "\n");
    } else {
      EXPECT_NE(text.find("tovalnex-server serve [--listen HOST:PORT]"), std::string::npos) << text;
      EXPECT_NE(text.find("user add NAME"), std::string::npos);
    }
  }
  int status = wait_for(spawn({"frobnicate"}, folder / "out", folder / "err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_NE(read_all(folder / "err").find("unknown command"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST_P(CliTest, UserCommandsAndACleanStop) {
  Finished added = run({"user", "add", "dave", "--database", db_->location()});
  ASSERT_TRUE(WIFEXITED(added.status) && WEXITSTATUS(added.status) == 0) << added.err;
  EXPECT_TRUE(std::regex_match(added.out, std::regex("[0-9a-f]{64}\n")))
      << "the token alone on one line: " << added.out;
  std::string token = added.out.substr(0, 64);

  Finished again = run({"user", "add", "dave", "--database", db_->location()});
  EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 1);
  EXPECT_EQ(again.out, "");
  ASSERT_EQ(run({"user", "add", "erin", "--database", db_->location()}).status, 0);

  int port = serve();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  Json note = Json::array({Json{{"client_id", "n"},
                                {"title", "bí mật"},
                                {"content", "nội dung riêng"},
                                {"note_type", "text"},
                                {"image_url", nullptr},
                                {"updated_at", "2026-12-14 10:00:00"},
                                {"is_deleted", 0}}});
  auto synced =
      client.Post("/api/v1/notes", sync_message(token, note, "1970-01-01 00:00:00").dump(), "application/json");
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->status, 200);

  Finished revoked = run({"user", "revoke", "dave", "--database", db_->location()});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  Finished listed = run({"user", "list", "--database", db_->location()});
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("^dave\trevoked\t")));
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\nerin\tactive\t")));
  auto refused = client.Post("/api/v1/notes", sync_message(token, Json::array(), "1970-01-01 00:00:00").dump(),
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  kill(server_, SIGTERM);
  int status = wait_for(server_);
  server_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // One line per request, without the token or any note content.
  std::string log = read_all(db_->folder() / "serve-1.log");
  EXPECT_NE(log.find("POST /api/v1/notes 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/notes 401"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("bí mật"), std::string::npos);
  EXPECT_EQ(log.find("nội dung"), std::string::npos);
}

TEST_P(CliTest, EveryAcknowledgedSyncSurvivesASigkill) {
  Finished added = run({"user", "add", "dave", "--database", db_->location()});
  ASSERT_EQ(added.status, 0) << added.err;
  std::string token = added.out.substr(0, 64);
  int port = serve();
  ASSERT_GT(port, 0);

  std::vector<std::string> acknowledged;
  std::atomic<int> acks{0};
  std::thread writer([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(10));
    for (int i = 0; i < 100000; ++i) {
      std::string id = "note-" + std::to_string(i);
      Json notes = Json::array({Json{{"client_id", id},
                                     {"title", id},
                                     {"content", std::string(2000, 'x')},
                                     {"note_type", "text"},
                                     {"image_url", nullptr},
                                     {"updated_at", "2026-12-14 10:00:00"},
                                     {"is_deleted", 0}}});
      auto res =
          client.Post("/api/v1/notes", sync_message(token, notes, "2026-12-14 10:00:00").dump(), "application/json");
      if (!res) return;  // the server is gone
      Json body = Json::parse(res->body, nullptr, false);
      if (res->status == 200 && body.is_object() && body.value("success", false)) {
        acknowledged.push_back(id);
        ++acks;
      }
    }
  });
  for (int i = 0; i < 2000 && acks < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(server_, SIGKILL);
  wait_for(server_);
  server_ = -1;
  writer.join();
  ASSERT_GE(acknowledged.size(), 40u) << "the stream was under way when the server died";

  port = serve();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/api/v1/notes", sync_message(token, Json::array(), "1970-01-01 00:00:00").dump(),
                         "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto pulled = by_id(Json::parse(res->body)["pulled"]);
  for (const std::string& id : acknowledged) EXPECT_EQ(pulled.count(id), 1u) << id << " was acknowledged, then lost";
}

TEST_F(TlsTest, ServesHttpsWithTheGivenCertificateAndKey) {
  auto cert = db_->folder() / "cert.pem", key = db_->folder() / "key.pem";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key.string() +
                     " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl (Debian package openssl) makes the test certificate";
  Finished added = run({"user", "add", "tls", "--database", db_->location()});
  ASSERT_EQ(added.status, 0) << added.err;

  auto log = db_->folder() / "tls.log";
  server_ = spawn({"serve", "--listen", "127.0.0.1:0", "--database", db_->location(), "--tls-cert", cert.string(),
                   "--tls-key", key.string()},
                  db_->folder() / "tls.out", log);
  static const std::regex listening(R"(listening on https://127\.0\.0\.1:(\d+))");
  std::smatch match;
  std::string text;
  for (int i = 0; i < 600 && !std::regex_search(text, match, listening); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = read_all(log);
  }
  ASSERT_TRUE(std::regex_search(text, match, listening)) << text;
  httplib::SSLClient client("127.0.0.1", std::stoi(match[1]));
  client.set_ca_cert_path(cert.c_str());
  auto res =
      client.Post("/api/v1/notes", sync_message(added.out.substr(0, 64), Json::array(), "1970-01-01 00:00:00").dump(),
                  "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["success"], true);
  // Plain HTTP on the same port gets no answer.
  httplib::Client plain("127.0.0.1", std::stoi(match[1]));
  plain.set_read_timeout(std::chrono::seconds(5));
  auto refused = plain.Post("/api/v1/notes", "{}", "application/json");
  EXPECT_FALSE(refused && refused->status == 200);

  // A key that does not load stops the server before it listens.
  Finished bad = run({"serve", "--listen", "127.0.0.1:0", "--database", db_->location(), "--tls-cert", cert.string(),
                      "--tls-key", (db_->folder() / "missing.pem").string()});
  EXPECT_TRUE(WIFEXITED(bad.status) && WEXITSTATUS(bad.status) == 1) << bad.err;
  EXPECT_NE(bad.err.find("cannot load the TLS certificate"), std::string::npos) << bad.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, CliTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
