// PostgreSQL going away under a running server: a restart, or an administrator ending sessions.
// The pooled connections are dead afterwards; requests must not fail because of them.
#include <libpq-fe.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "server/timestamps.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

class ReconnectTest : public ServerTest {
 protected:
  // Alice's upload of a tiny PNG: its address, or empty (and a test failure).
  std::string upload_tiny_png() {
    Answer uploaded = post("/api/v1/upload", Json{{"session_token", alice_},
                                                  {"product_code", "TOVALNEX"},
                                                  {"image_base64", kTinyPngBase64},
                                                  {"filename", "a.png"}});
    EXPECT_EQ(uploaded.status, 200) << uploaded.raw;
    return uploaded.status == 200 ? uploaded.body.value("url", "") : "";
  }
};

// Restarts the test server as an administrator would (pg_ctl restart -m fast): every session
// ends, and the server comes back on the same socket. Empty, or what failed.
std::string restart_postgres(const std::filesystem::path& folder) {
  // An empty setting comes back as text, so the caller's comparison with "" fails and prints the
  // reason.
  if (env("TOVALNEX_TEST_PG_CTL").empty()) return "TOVALNEX_TEST_PG_CTL is not set (run under with-postgres.sh)";
  std::vector<std::string> command;
  // Splitting on white space turns the setting into separate arguments. When it is unset no word
  // is read, and pg_ctl runs directly as the current user.
  std::istringstream as(env("TOVALNEX_TEST_PG_AS"));  // "runuser -u nobody --" as root
  for (std::string word; as >> word;) command.push_back(word);
  // -w holds pg_ctl back until the server is up again, for up to 60 seconds. Without it the next
  // request could meet a server still starting instead of a dead connection.
  command.insert(command.end(), {env("TOVALNEX_TEST_PG_CTL"), "-D", env("TOVALNEX_TEST_PG_DATA"), "-l",
                                 env("TOVALNEX_TEST_PG_LOG"), "-m", "fast", "-w", "-t", "60", "restart"});
  // This is the raw wait status, not the exit code: on Linux an exit code of 1 shows up as 256 in
  // the message below.
  int status = wait_for(spawn_command(command, folder / "pg_ctl.out", folder / "pg_ctl.err"));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "pg_ctl restart failed (" + std::to_string(status) + "): " + read_all(folder / "pg_ctl.err");
}

TEST_P(ReconnectTest, RequestsAfterARestartOfPostgresqlSucceed) {
  // A few syncs side by side, so that the pool holds several connections.
  auto fill_the_pool = [this] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([this, i] {
        Answer answer = sync(alice_, Json::array({entry("before-" + std::to_string(i), "2026-12-14 10:00:00")}));
        EXPECT_EQ(answer.status, 200) << answer.raw;
      });
    }
    for (auto& thread : threads) thread.join();
  };
  fill_the_pool();
  const std::string url = upload_tiny_png();
  ASSERT_FALSE(url.empty());
  const std::string image = url.substr(url.find("/api/v1/files/"));

  // Each kind of request meets a pool of connections that the restart killed.
  const struct {
    const char* name;
    std::function<Answer()> request;
  } requests[] = {
      {"sync", [&] { return sync(alice_, Json::array({entry("after", "2026-12-14 10:00:00")})); }},
      {"delete", [&] { return remove(alice_, "before-0"); }},
      {"upload",
       [&] {
         return post("/api/v1/upload", Json{{"session_token", alice_},
                                            {"product_code", "TOVALNEX"},
                                            {"image_base64", kTinyPngBase64},
                                            {"filename", "b.png"}});
       }},
      {"image", [&] { return get(image); }},
  };
  for (const auto& request : requests) {
    fill_the_pool();
    ASSERT_EQ(restart_postgres(db_->folder()), "");
    Answer answer = request.request();
    EXPECT_EQ(answer.status, 200) << request.name << ": " << answer.raw;
  }
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(pulled.count("after"), 1u);
  EXPECT_EQ(pulled["before-0"]["is_deleted"], 1);
  EXPECT_EQ(pulled["before-1"]["is_deleted"], 0);
}

// The clock serves as a hook into the middle of a request: once armed, its next reading ends the
// database sessions.
TEST_P(ReconnectTest, ATransactionCutOffBeforeItsCommitRunsAgain) {
  // The service reads its clock once the user's transaction has begun: the sessions end there,
  // so the next statement of that transaction finds its connection dead.
  std::atomic<bool> cut{false};
  ServiceOptions options;
  options.clock = [&] {
    // exchange() disarms the hook as it fires. The repeated transaction reads the clock too, and
    // would lose its new connection as well if the flag stayed set.
    if (cut.exchange(false)) {
      std::string ended = db_->end_sessions();
      // EXPECT, since ASSERT returns without a value and would not compile in a lambda that
      // returns the time.
      EXPECT_EQ(ended, "");
    }
    return now_seconds();
  };
  start(options);
  // Stored while the hook is unarmed, so that the delete below has an undisturbed note to work on.
  ASSERT_EQ(
      sync(alice_, Json::array({entry("kept", "2026-12-14 10:00:00"), entry("gone", "2026-12-14 10:00:00")})).status,
      200);

  cut = true;
  Answer synced = sync(alice_, Json::array({entry("new", "2026-12-14 10:00:00")}));
  EXPECT_EQ(synced.status, 200) << synced.raw;
  // A flag still set would mean that the clock was not read and the 200 came from a sync that lost
  // no connection.
  EXPECT_FALSE(cut) << "the sessions were ended inside the sync";
  cut = true;
  Answer deleted = remove(alice_, "gone");
  EXPECT_EQ(deleted.status, 200) << deleted.raw;
  EXPECT_FALSE(cut) << "the sessions were ended inside the delete";

  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  // The three are kept, gone and new: a deleted note is still pulled, with its flag set.
  EXPECT_EQ(pulled.size(), 3u);
  EXPECT_EQ(pulled["new"]["is_deleted"], 0);
  EXPECT_EQ(pulled["kept"]["is_deleted"], 0);
  EXPECT_EQ(pulled["gone"]["is_deleted"], 1);
}

TEST_P(ReconnectTest, EveryStoreCallTakesAFreshConnectionWhenThePooledOnesAreDead) {
  auto users = store_->users();
  ASSERT_TRUE(users.ok()) << users.error();
  const std::int64_t alice = users->front().id;
  ASSERT_TRUE(
      store_->add_image("0123456789abcdef0123456789abcdef.png", alice, "image/png", 3, now_seconds(), "abc").ok());
  const struct {
    const char* name;
    std::function<Status()> call;
  } calls[] = {
      {"begin and commit",
       [&]() -> Status {
         TOVALNEX_TRY(auto tx, store_->begin(alice));
         TOVALNEX_TRY(auto versions, tx->versions({"a"}));
         (void)versions;
         return tx->commit(now_seconds());
       }},
      {"user_by_token",
       [&]() -> Status {
         TOVALNEX_TRY(auto user, store_->user_by_token("no such hash"));
         if (user) return make_error("found a user");
         return {};
       }},
      {"users",
       [&]() -> Status {
         TOVALNEX_TRY(auto all, store_->users());
         if (all.size() != 2) return make_error("not both users");
         return {};
       }},
      {"add_user", [&] { return store_->add_user("carol", "hash of carol", now_seconds(), false); }},
      {"revoke_user", [&] { return store_->revoke_user("carol", now_seconds()); }},
      {"add_image",
       [&] {
         return store_->add_image("fedcba9876543210fedcba9876543210.png", alice, "image/png", 3, now_seconds(),
                                  std::nullopt);
       }},
      {"image",
       [&]() -> Status {
         TOVALNEX_TRY(auto found, store_->image("0123456789abcdef0123456789abcdef.png"));
         if (!found || found->bytes != "abc") return make_error("image not found");
         return {};
       }},
  };
  for (const auto& call : calls) {
    // Two transactions at once leave two connections in the pool; both die.
    {
      auto a = store_->begin(alice);
      auto b = store_->begin(users->back().id);
      ASSERT_TRUE(a.ok() && b.ok());
      ASSERT_TRUE((*a)->commit(now_seconds()).ok());
      ASSERT_TRUE((*b)->commit(now_seconds()).ok());
    }
    ASSERT_EQ(db_->end_sessions(), "");
    Status done = call.call();
    EXPECT_TRUE(done.ok()) << call.name << ": " << (done.ok() ? "" : done.error());
  }
}

// A lock held on the notes (an administrator's statement, a compaction) holds no request for good:
// a sync waits for it a bounded time and is answered with an error, an image is served meanwhile,
// and a compaction gives up at once instead of queueing every request behind its own lock.
TEST_P(ReconnectTest, ALockOnTheNotesHoldsNoRequestForGood) {
  const std::string url = upload_tiny_png();
  ASSERT_FALSE(url.empty());

  PGconn* admin = PQconnectdb(db_->location().c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
  const auto exec = [admin](const char* sql) {
    PGresult* result = PQexec(admin, sql);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  };
  ASSERT_TRUE(exec("BEGIN"));
  ASSERT_TRUE(exec("LOCK TABLE notes IN ACCESS EXCLUSIVE MODE"));

  Answer held = sync(alice_, Json::array({entry("n", "2026-12-14 10:00:00")}));
  EXPECT_EQ(held.status, 500) << held.raw;
  EXPECT_EQ(get(url.substr(url.find("/api/v1/files/"))).status, 200);
  EXPECT_FALSE(store_->compact().ok());

  ASSERT_TRUE(exec("COMMIT"));
  PQfinish(admin);
  Answer after = sync(alice_, Json::array({entry("n", "2026-12-14 10:00:00")}));
  EXPECT_EQ(after.status, 200) << after.raw;
  EXPECT_TRUE(store_->compact().ok());
}

// PostgreSQL alone, because end_sessions() reports an error for a SQLite database.
INSTANTIATE_TEST_SUITE_P(Postgres, ReconnectTest, ::testing::Values(Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
