// Two `tovalnex-server serve` processes on one PostgreSQL database, as behind a load balancer:
// whatever one is told, the other serves, and neither keeps anything of its own.
#include <signal.h>
#include <sys/wait.h>

#include <barrier>
#include <thread>

#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

class ScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(Backend::kPostgres);
    if (db_->location().empty()) {
      if (env("TOVALNEX_REQUIRE_POSTGRES") == "1") FAIL() << db_->missing();
      GTEST_SKIP() << db_->missing();
    }
    auto out = db_->folder() / "user.out";
    int status =
        wait_for(spawn({"user", "add", "alice", "--database", db_->location()}, out, db_->folder() / "user.err"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(db_->folder() / "user.err");
    token_ = read_all(out).substr(0, 64);
    for (int i = 0; i < 2; ++i) {
      // Each with a data folder of its own, which must stay empty: no --files.
      home_[i] = db_->folder() / ("home-" + std::to_string(i));
      std::filesystem::create_directories(home_[i]);
      auto log = db_->folder() / ("serve-" + std::to_string(i) + ".log");
      pid_[i] = spawn_command({"env", "XDG_DATA_HOME=" + home_[i].string(), TOVALNEX_SERVER_BIN, "serve", "--listen",
                               "127.0.0.1:0", "--database", db_->location()},
                              db_->folder() / ("serve-" + std::to_string(i) + ".out"), log);
      port_[i] = wait_until_listening(log);
      ASSERT_GT(port_[i], 0);
    }
  }
  void TearDown() override {
    for (pid_t pid : pid_) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      int status = wait_for(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a clean stop";
    }
  }

  Answer post(int server, const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", port_[server]);
    client.set_read_timeout(std::chrono::seconds(60));
    auto res = client.Post(path.c_str(), body.dump(), "application/json");
    Answer answer;
    if (!res) {
      ADD_FAILURE() << "no answer from server " << server << ": " << httplib::to_string(res.error());
      return answer;
    }
    answer.status = res->status;
    answer.raw = res->body;
    answer.body = Json::parse(res->body, nullptr, false);
    return answer;
  }
  Answer sync(int server, const Json& notes, const std::string& mark = "1970-01-01 00:00:00") {
    return post(server, "/api/v1/notes",
                Json{{"action", "sync"},
                     {"local_notes", notes},
                     {"last_sync_at", mark},
                     {"product_code", "TOVALNEX"},
                     {"session_token", token_}});
  }
  std::map<std::string, Json> pulled(int server) {
    Answer answer = sync(server, Json::array());
    EXPECT_EQ(answer.status, 200) << answer.raw;
    return by_id(answer.body["pulled"]);
  }
  static Json note(const std::string& id, const std::string& updated_at, const std::string& title) {
    return Json{{"client_id", id},     {"title", title},       {"content", "<p>" + title + "</p>"},
                {"note_type", "text"}, {"image_url", nullptr}, {"updated_at", updated_at},
                {"is_deleted", 0}};
  }

  std::unique_ptr<TestDatabase> db_;
  std::string token_;
  std::filesystem::path home_[2];
  pid_t pid_[2] = {-1, -1};
  int port_[2] = {0, 0};
};

TEST_F(ScaleOutTest, WhatOneServerIsToldTheOtherServes) {
  // A note synced through one is pulled through the other; an edit through the other comes back.
  ASSERT_EQ(sync(0, Json::array({note("n", "2026-12-14 10:00:00", "từ máy chủ 0")})).status, 200);
  EXPECT_EQ(pulled(1)["n"]["title"], "từ máy chủ 0");
  ASSERT_EQ(sync(1, Json::array({note("n", "2026-12-14 10:00:05", "sửa qua máy chủ 1")})).status, 200);
  EXPECT_EQ(pulled(0)["n"]["title"], "sửa qua máy chủ 1");

  // A delete through one is a tombstone through the other.
  Answer deleted =
      post(0, "/api/v1/notes",
           Json{{"action", "delete"}, {"clientId", "n"}, {"product_code", "TOVALNEX"}, {"session_token", token_}});
  ASSERT_EQ(deleted.status, 200) << deleted.raw;
  EXPECT_EQ(pulled(1)["n"]["is_deleted"], 1);

  // An image uploaded through one is served by both.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(5000, '\0') + "\xff\"\\";
  Answer uploaded = post(1, "/api/v1/upload",
                         Json{{"session_token", token_},
                              {"product_code", "TOVALNEX"},
                              {"image_base64", base64(png)},
                              {"filename", "a.png"}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.raw;
  const std::string url = uploaded.body["url"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port_[1]) + "/api/v1/files/")) << url;
  const std::string path = url.substr(url.find("/api/v1/files/"));
  for (int server : {0, 1}) {
    httplib::Client client("127.0.0.1", port_[server]);
    auto served = client.Get(path.c_str());
    ASSERT_TRUE(served) << server;
    EXPECT_EQ(served->status, 200) << server;
    EXPECT_TRUE(served->body == png) << server;
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
  }

  // Neither server wrote anything of its own.
  for (const auto& home : home_) {
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(home),
                            std::filesystem::recursive_directory_iterator()),
              0)
        << home;
  }
}

TEST_F(ScaleOutTest, DevicesSyncingThroughBothServersAtOnceLoseNothing) {
  // Two devices of one account, each behind another server, sync at the same moments; the user's
  // lock and clock are in the database, so neither server's answer may miss the other's notes.
  constexpr int kRounds = 15;
  std::barrier start(2);
  std::map<std::string, Json> seen[2];
  std::string mark[2] = {"1970-01-01 00:00:00", "1970-01-01 00:00:00"};
  auto device = [&](int me) {
    for (int round = 0; round < kRounds; ++round) {
      start.arrive_and_wait();
      std::string id = "device-" + std::to_string(me) + "-" + std::to_string(round);
      Answer answer = sync(me, Json::array({note(id, "2026-12-14 10:00:00", id)}), mark[me]);
      EXPECT_EQ(answer.status, 200) << answer.raw;
      mark[me] = answer.body.value("server_time", mark[me]);
      for (auto& [key, value] : by_id(answer.body["pulled"])) seen[me][key] = value;
    }
  };
  std::thread a(device, 0), b(device, 1);
  a.join();
  b.join();
  for (int me = 0; me < 2; ++me) {
    // One more sync from the mark each got last brings whatever is left.
    for (auto& [key, value] : by_id(sync(me, Json::array(), mark[me]).body["pulled"])) seen[me][key] = value;
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(seen[me].count("device-" + std::to_string(1 - me) + "-" + std::to_string(round)), 1u)
          << "device " << me << " missed round " << round << " of the other";
    }
  }
  EXPECT_EQ(pulled(0).size(), 2u * kRounds);
  EXPECT_EQ(pulled(1).size(), 2u * kRounds);
}

}  // namespace
}  // namespace tovalnex::server::testing
