// Both ends of a sync hold the same version of every note it touched, and every stamp the server
// gives out is one it takes back.
#include "server/timestamps.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

using ConvergenceTest = ServerTest;

TEST_P(ConvergenceTest, ASentNoteThatLosesComesBackAsTheServersCopyWhateverTheMark) {
  const struct {
    const char* id;
    const char* server_stamp;
    int server_deleted;
    const char* sent_stamp;
    bool comes_back;
  } cases[] = {
      // The sender's clock stepped back an hour.
      {"clock-back", "2026-12-14 12:00:00", 0, "2026-12-14 11:00:00", true},
      // A copy stamped at the end of time outweighs every real edit: the sender gets it rather
      // than keeping its edit alone.
      {"far-future", "9999-12-31 23:59:59", 0, "2026-12-14 12:10:00", true},
      // An older live copy does not revive a tombstone; its sender learns of the deletion.
      {"tombstone", "2026-12-14 12:00:00", 1, "2026-12-14 11:59:59", true},
      // Equal stamps are the same version: nothing to send back.
      {"same-second", "2026-12-14 12:00:00", 0, "2026-12-14T12:00:00.700Z", false},
      // A newer copy is stored and the sender already holds it.
      {"newer", "2026-12-14 12:00:00", 0, "2026-12-14 12:00:01", false},
  };
  fake_now_ = parse_time("2026-12-14 12:30:00").value();
  Json first = Json::array();
  for (const auto& c : cases)
    first.push_back(entry(c.id, c.server_stamp, "máy chủ", "bản trên máy chủ", c.server_deleted));
  Answer stored = sync(alice_, first);
  ASSERT_EQ(stored.status, 200) << stored.raw;
  // A mark taken after those changes, in a later second: changed_since no longer brings them.
  fake_now_ = parse_time("2026-12-14 12:31:00").value();
  const std::string mark = sync(alice_, Json::array()).body["server_time"];
  ASSERT_EQ(mark, "2026-12-14 12:31:00");
  Json second = Json::array();
  for (const auto& c : cases) second.push_back(entry(c.id, c.sent_stamp, "thiết bị", "bản trên thiết bị"));
  Answer answer = sync(alice_, second, mark);
  ASSERT_EQ(answer.status, 200) << answer.raw;
  auto pulled = by_id(answer.body["pulled"]);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (!c.comes_back) {
      EXPECT_EQ(pulled.count(c.id), 0u);
      continue;
    }
    ASSERT_EQ(pulled.count(c.id), 1u);
    EXPECT_EQ(pulled[c.id]["title"], "máy chủ");
    EXPECT_EQ(pulled[c.id]["content"], "bản trên máy chủ");
    EXPECT_EQ(pulled[c.id]["is_deleted"], c.server_deleted);
    const std::string stamp = pulled[c.id]["updated_at"];
    EXPECT_EQ(parse_time(stamp), parse_time(c.server_stamp));
    // The app replaces its copy with a pulled one whose stamp is greater or equal as text.
    EXPECT_GT(stamp, std::string(c.sent_stamp).replace(10, 1, "T") + ".000+00:00");
  }
  EXPECT_EQ(pulled.size(), 3u) << answer.raw;

  // The server kept its copies; once the sender holds them, nothing more comes back.
  auto server = by_id(sync(bob_, Json::array()).body["pulled"]);
  EXPECT_TRUE(server.empty()) << "another account sees nothing";
  auto everything = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(everything["clock-back"]["title"], "máy chủ");
  EXPECT_EQ(everything["newer"]["title"], "thiết bị");
  // The sender now holds the pulled copies and, of the others, what it sent.
  Json holding = Json::array();
  for (const auto& c : cases) {
    holding.push_back(c.comes_back ? entry(c.id, pulled[c.id]["updated_at"].get<std::string>(), "máy chủ",
                                           "bản trên máy chủ", c.server_deleted)
                                   : entry(c.id, c.sent_stamp, "thiết bị"));
  }
  Answer settled = sync(alice_, holding, answer.body["server_time"]);
  ASSERT_EQ(settled.status, 200) << settled.raw;
  EXPECT_EQ(settled.body["pulled"], Json::array());
}

TEST_P(ConvergenceTest, ALosingCopyIsSentBackOnceAndNotWhenTheMessageAlsoHoldsTheWinner) {
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 12:00:00", "mới")})).status, 200);
  // The same old copy twice, from the 1970 mark, which also brings the note through changed_since.
  Answer twice =
      sync(alice_, Json::array({entry("n", "2026-12-14 11:00:00", "cũ"), entry("n", "2026-12-14 10:00:00", "cũ hơn")}));
  ASSERT_EQ(twice.status, 200) << twice.raw;
  ASSERT_EQ(twice.body["pulled"].size(), 1u) << twice.raw;
  EXPECT_EQ(twice.body["pulled"][0]["title"], "mới");

  // A message whose newest copy of the note is stored: the older copy beside it lost to that one,
  // but the sender holds the winner already.
  Answer mark = sync(alice_, Json::array());
  Answer both = sync(
      alice_, Json::array({entry("n", "2026-12-14 13:00:00", "mới nhất"), entry("n", "2026-12-14 12:30:00", "giữa")}),
      mark.body["server_time"]);
  ASSERT_EQ(both.status, 200) << both.raw;
  EXPECT_EQ(both.body["pulled"], Json::array());
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"])["n"]["title"], "mới nhất");
}

TEST_P(ConvergenceTest, EachLossIsLoggedByNoteIdOnly) {
  ASSERT_EQ(sync(alice_, Json::array({entry("plain-id", "2026-12-14 12:00:00"),
                                      entry("evil\x1b[31m\nforged line\r\xc2\x85\xe2\x80\xa8", "2026-12-14 12:00:00")}))
                .status,
            200);
  ::testing::internal::CaptureStderr();
  Answer answer = sync(alice_,
                       Json::array({entry("plain-id", "2026-12-14 11:00:00", "tiêu đề riêng", "nội dung riêng"),
                                    entry("evil\x1b[31m\nforged line\r\xc2\x85\xe2\x80\xa8", "2026-12-14 11:00:00",
                                          "tiêu đề riêng", "nội dung riêng")}),
                       "2030-01-01 00:00:00");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer.status, 200) << answer.raw;
  EXPECT_EQ(answer.body["pulled"].size(), 2u) << answer.raw;
  EXPECT_NE(log.find("sync: kept the server's copy of note plain-id (sent version older)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("sync: kept the server's copy of note evil?[31m?forged line??? (sent version older)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("riêng"), std::string::npos) << "no title or content in the log";
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find("\xc2\x85"), std::string::npos);
  EXPECT_EQ(log.find("\xe2\x80\xa8"), std::string::npos);
}

TEST_P(ConvergenceTest, ManyLossesInOneMessageLogABoundedNumberOfLines) {
  constexpr int kNotes = 60;
  Json notes = Json::array(), older = Json::array();
  for (int i = 0; i < kNotes; ++i) {
    notes.push_back(entry("n" + std::to_string(i), "2026-12-14 12:00:00"));
    older.push_back(entry("n" + std::to_string(i), "2026-12-14 11:00:00"));
  }
  ASSERT_EQ(sync(alice_, notes).status, 200);
  ::testing::internal::CaptureStderr();
  Answer answer = sync(alice_, older, "2030-01-01 00:00:00");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer.status, 200) << answer.raw;
  EXPECT_EQ(answer.body["pulled"].size(), static_cast<std::size_t>(kNotes)) << "every loser comes back";
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n' ? 1 : 0;
  EXPECT_LT(lines, static_cast<std::size_t>(kNotes)) << log;
  EXPECT_NE(log.find("sync: kept the server's copy of note n0 (sent version older)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" more notes (sent versions older)\n"), std::string::npos) << log;
}

TEST_P(ConvergenceTest, StampsAreTakenOnlyWithinTheYears1970To9999UtcAndComeBackInThatForm) {
  const struct {
    const char* sent;
    const char* pulled;  // nullptr: refused
  } cases[] = {
      {"1970-01-01 00:00:00", "1970-01-01T00:00:00+00:00"},
      {"1969-12-31 23:59:59", nullptr},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00"},
      {"1970-01-01T00:00:00+00:01", nullptr},  // an offset pushing it before 1970
      {"1970-01-01T00:00:00-00:01", "1970-01-01T00:01:00+00:00"},
      {"1969-12-31T23:00:00-01:00", "1970-01-01T00:00:00+00:00"},  // one pulling it in
      {"0000-01-01T00:00:00+00:01", nullptr},
      {"0001-01-01 00:00:00", nullptr},
      {"9999-12-31 23:59:59", "9999-12-31T23:59:59+00:00"},
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59+00:00"},
      {"9999-12-31T23:59:59-00:01", nullptr},  // an offset pushing it into year 10000
      {"9999-12-31T23:59:59-23:59", nullptr},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T00:00:59+00:00"},
      {"10000-01-01T00:00:00+00:00", nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const std::string id = "n" + std::to_string(index++);
    Answer sent = sync(alice_, Json::array({entry(id, c.sent)}));
    Answer mark = sync(alice_, Json::array(), c.sent);
    if (c.pulled == nullptr) {
      EXPECT_EQ(sent.status, 400) << sent.raw;
      EXPECT_NE(sent.body.value("message", "").find("updated_at"), std::string::npos) << sent.raw;
      EXPECT_NE(sent.body.value("message", "").find("9999"), std::string::npos) << "the message says the range";
      EXPECT_EQ(mark.status, 400) << mark.raw;
      EXPECT_NE(mark.body.value("message", "").find("last_sync_at"), std::string::npos) << mark.raw;
      continue;
    }
    ASSERT_EQ(sent.status, 200) << sent.raw;
    EXPECT_EQ(mark.status, 200) << mark.raw;
    auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
    ASSERT_EQ(pulled.count(id), 1u);
    const std::string stamp = pulled[id]["updated_at"];
    EXPECT_EQ(stamp, c.pulled);
    // What the server gives out it takes back, and as text it sorts like the times it stands for.
    Answer back = sync(alice_, Json::array({entry(id, stamp)}), stamp.substr(0, 10) + " " + stamp.substr(11, 8));
    EXPECT_EQ(back.status, 200) << back.raw;
    EXPECT_EQ(stamp > "2026-12-14T10:00:00.000+00:00", stamp.starts_with("9999")) << stamp;
  }
}

TEST_P(ConvergenceTest, DeletingANoteStampedAtTheEndOfTimeGivesAStampTheServerTakesBack) {
  fake_now_ = parse_time("2026-12-14 12:00:00").value();
  ASSERT_EQ(sync(alice_, Json::array({entry("end", "9999-12-31 23:59:59")})).status, 200);
  ASSERT_EQ(remove(alice_, "end").status, 200);
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  ASSERT_EQ(pulled.count("end"), 1u);
  EXPECT_EQ(pulled["end"]["is_deleted"], 1);
  EXPECT_EQ(pulled["end"]["updated_at"], "9999-12-31T23:59:59+00:00");
  // The device holding the tombstone sends it back: taken, and the same version as the server's.
  fake_now_ = parse_time("2026-12-14 12:00:05").value();
  Answer back = sync(alice_, Json::array({entry("end", pulled["end"]["updated_at"].get<std::string>(), "t", "c", 1)}),
                     "2026-12-14 12:00:05");
  EXPECT_EQ(back.status, 200) << back.raw;
  EXPECT_EQ(back.body["pulled"], Json::array()) << back.raw;
}

TEST(Timestamps, TheServerNeverFormatsAStampOutsideTheRangeItAccepts) {
  const struct {
    Seconds time;
    const char* app;
    const char* client;
  } cases[] = {
      {0, "1970-01-01T00:00:00+00:00", "1970-01-01 00:00:00"},
      {-1, "1970-01-01T00:00:00+00:00", "1970-01-01 00:00:00"},
      {-86400LL * 365 * 2000, "1970-01-01T00:00:00+00:00", "1970-01-01 00:00:00"},
      {kLatestTime, "9999-12-31T23:59:59+00:00", "9999-12-31 23:59:59"},
      {kLatestTime + 1, "9999-12-31T23:59:59+00:00", "9999-12-31 23:59:59"},
      {kLatestTime + 86400LL * 365 * 1000, "9999-12-31T23:59:59+00:00", "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_app_time(c.time), c.app) << c.time;
    EXPECT_EQ(format_client_time(c.time), c.client) << c.time;
    EXPECT_TRUE(parse_time(format_app_time(c.time)).has_value()) << c.time;
  }
  EXPECT_EQ(parse_time("9999-12-31 23:59:59"), kLatestTime);
  EXPECT_EQ(parse_time("1970-01-01 00:00:00"), kEarliestTime);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConvergenceTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
