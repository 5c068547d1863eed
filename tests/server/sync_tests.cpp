// The notes endpoint over HTTP on loopback, on each backend.
#include <barrier>
#include <cstdint>
#include <map>
#include <thread>

#include "server/timestamps.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

using SyncTest = ServerTest;

TEST_P(SyncTest, FirstSyncStoresAndASecondClientPullsEverything) {
  Answer first = sync(alice_, Json::array({entry("n1", "2026-12-14 10:00:00", "Một", "<p>một</p>"),
                                           entry("n2", "2026-12-14 10:00:05", "Hai", "<b>hai</b>")}));
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["success"], true);
  EXPECT_EQ(first.body["pulled"], Json::array()) << "the client already holds what it sent";
  ASSERT_TRUE(first.body["server_time"].is_string());
  EXPECT_TRUE(parse_time(first.body["server_time"].get<std::string>()).has_value());
  EXPECT_EQ(first.body["server_time"].get<std::string>().size(), 19u);

  // Another device of the same account, first sync ever: the 1970 mark pulls everything.
  Answer second = sync(alice_, Json::array());
  ASSERT_EQ(second.status, 200) << second.raw;
  auto pulled = by_id(second.body["pulled"]);
  ASSERT_EQ(pulled.size(), 2u);
  EXPECT_EQ(pulled["n1"]["title"], "Một");
  EXPECT_EQ(pulled["n1"]["content"], "<p>một</p>");
  EXPECT_EQ(pulled["n1"]["note_type"], "text");
  EXPECT_TRUE(pulled["n1"]["image_url"].is_null());
  EXPECT_EQ(pulled["n1"]["is_deleted"], 0);
  EXPECT_EQ(pulled["n2"]["updated_at"], "2026-12-14T10:00:05+00:00");
  EXPECT_TRUE(parse_time(pulled["n2"]["created_at"].get<std::string>()).has_value());
}

TEST_P(SyncTest, PulledTimesOrderAsTextAgainstTheAppsOwnTimestamps) {
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:00:05")})).status, 200);
  std::string server = by_id(sync(alice_, Json::array()).body["pulled"])["n"]["updated_at"];
  // The app writes RFC 3339 with "+00:00" and a fraction of 3, 6 or 9 digits, none when zero.
  const struct {
    const char* local;
    bool server_is_greater;
  } cases[] = {
      {"2026-12-14T10:00:04.999+00:00", true}, {"2026-12-14T10:00:04+00:00", true},
      {"2026-12-14T09:59:59.5+00:00", true},   {"2026-12-14T10:00:05.001+00:00", false},
      {"2026-12-14T10:00:06+00:00", false},    {"2026-12-14T10:00:05.000001+00:00", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server > std::string(c.local), c.server_is_greater) << server << " vs " << c.local;
  }
  EXPECT_EQ(server, "2026-12-14T10:00:05+00:00") << "equal to the app's own form of the same second";
}

TEST_P(SyncTest, NewerWinsOlderAndEqualAreIgnored) {
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:00:00", "gốc")})).status, 200);
  const struct {
    const char* updated_at;
    const char* title;
    const char* expected_title;
  } cases[] = {
      {"2026-12-14 09:59:59", "cũ hơn", "gốc"},
      {"2026-12-14 10:00:00", "cùng giây", "gốc"},
      {"2026-12-14 10:00:01", "mới hơn", "mới hơn"},
      {"2026-12-14T10:00:00.900Z", "cũ hơn dạng RFC 3339", "mới hơn"},
      {"2026-12-14T12:00:02+02:00", "mới hơn có múi giờ", "mới hơn có múi giờ"},
  };
  for (const auto& c : cases) {
    Answer sent = sync(alice_, Json::array({entry("n", c.updated_at, c.title)}));
    ASSERT_EQ(sent.status, 200) << sent.raw;
    auto server = by_id(sync(bob_, Json::array()).body["pulled"]);
    EXPECT_TRUE(server.empty()) << "another account sees nothing";
    auto held = by_id(sync(alice_, Json::array()).body["pulled"]);
    EXPECT_EQ(held["n"]["title"], c.expected_title) << c.updated_at;
  }
}

TEST_P(SyncTest, AMessageWithOnlyTheChangedNotesLeavesTheOthersAsTheyAre) {
  Answer first =
      sync(alice_, Json::array({entry("a", "2026-12-14 10:00:00", "A"), entry("b", "2026-12-14 10:00:00", "B"),
                                entry("c", "2026-12-14 10:00:00", "C")}));
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["partial"], true) << "the server says that it takes messages with only the changed notes";

  // The next run sends b alone, changed, then a run with nothing changed sends no note at all.
  Answer changed = sync(alice_, Json::array({entry("b", "2026-12-14 10:05:00", "B2")}), first.body["server_time"]);
  ASSERT_EQ(changed.status, 200) << changed.raw;
  EXPECT_EQ(changed.body["partial"], true);
  Answer unchanged = sync(alice_, Json::array(), changed.body["server_time"]);
  ASSERT_EQ(unchanged.status, 200) << unchanged.raw;
  EXPECT_EQ(unchanged.body["partial"], true);

  // Another device pulls everything: the notes left out are neither deleted nor changed.
  auto held = by_id(sync(alice_, Json::array()).body["pulled"]);
  ASSERT_EQ(held.size(), 3u);
  for (const char* id : {"a", "c"}) {
    EXPECT_EQ(held[id]["is_deleted"], 0) << id;
    EXPECT_EQ(held[id]["updated_at"], "2026-12-14T10:00:00+00:00") << id;
  }
  EXPECT_EQ(held["a"]["title"], "A");
  EXPECT_EQ(held["c"]["title"], "C");
  EXPECT_EQ(held["b"]["title"], "B2");
  EXPECT_EQ(held["b"]["is_deleted"], 0);
}

TEST_P(SyncTest, TombstonesWeighLikeAnyRecord) {
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:00:00", "sống")})).status, 200);
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:00:10", "sống", "c", 1)})).status, 200);
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(pulled["n"]["is_deleted"], 1);
  // An older live copy does not bring it back; a newer one does.
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:00:09", "cũ")})).status, 200);
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"])["n"]["is_deleted"], 1);
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:00:11", "hồi sinh")})).status, 200);
  auto revived = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(revived["n"]["is_deleted"], 0);
  EXPECT_EQ(revived["n"]["title"], "hồi sinh");
  // is_deleted may also come as a JSON flag.
  Json flagged = entry("n", "2026-12-14 10:00:12");
  flagged["is_deleted"] = true;
  ASSERT_EQ(sync(alice_, Json::array({flagged})).status, 200);
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"])["n"]["is_deleted"], 1);
}

TEST_P(SyncTest, AChangeInTheSecondOfTheMarkIsNotMissed) {
  fake_now_ = parse_time("2026-12-14 12:00:00").value();
  Answer device_b = sync(alice_, Json::array());
  ASSERT_EQ(device_b.body["server_time"], "2026-12-14 12:00:00");
  // Device A syncs a note later in that same second, after B took its mark.
  ASSERT_EQ(sync(alice_, Json::array({entry("late", "2026-12-14 11:59:59", "cùng giây")})).status, 200);
  fake_now_ = parse_time("2026-12-14 12:00:01").value();
  auto pulled = by_id(sync(alice_, Json::array(), device_b.body["server_time"]).body["pulled"]);
  EXPECT_EQ(pulled.count("late"), 1u) << "inclusive comparison with the mark";
  // A mark after the change no longer brings it.
  auto after = by_id(sync(alice_, Json::array(), "2026-12-14 12:00:01").body["pulled"]);
  EXPECT_EQ(after.count("late"), 0u);
}

TEST_P(SyncTest, TheServerClockNeverGoesBackForAUser) {
  fake_now_ = parse_time("2026-12-14 12:00:00").value();
  Answer first = sync(alice_, Json::array({entry("a", "2026-12-14 11:00:00")}));
  ASSERT_EQ(first.body["server_time"], "2026-12-14 12:00:01");
  fake_now_ = parse_time("2026-12-14 11:00:00").value();  // the system clock stepped back
  Answer later = sync(alice_, Json::array({entry("b", "2026-12-14 11:00:00")}));
  // Stamped at the user's clock, and the mark no further ahead of it: a clock that stepped back
  // is waited for, not run away from.
  EXPECT_EQ(later.body["server_time"], "2026-12-14 12:00:01");
  EXPECT_EQ(by_id(sync(alice_, Json::array(), first.body["server_time"]).body["pulled"]).count("b"), 1u);
}

// A run's mark lies just past what it stored: its next pull does not bring its own notes back
// (a partial message does not carry them), while a change another device makes in the same second
// is stamped at or after that mark and still comes.
TEST_P(SyncTest, ARunsOwnChangesDoNotComeBackWithItsMarkButLaterOnesDo) {
  fake_now_ = parse_time("2026-12-14 12:00:00").value();
  Answer stored = sync(alice_, Json::array({entry("a", "2026-12-14 11:00:00"), entry("b", "2026-12-14 11:00:00")}));
  ASSERT_EQ(stored.status, 200) << stored.raw;
  EXPECT_EQ(stored.body["server_time"], "2026-12-14 12:00:01");
  // Another device, in the same second, after that answer.
  ASSERT_EQ(sync(alice_, Json::array({entry("c", "2026-12-14 11:30:00")})).status, 200);

  auto next = by_id(sync(alice_, Json::array(), stored.body["server_time"]).body["pulled"]);
  EXPECT_EQ(next.count("a") + next.count("b"), 0u) << "the sender's own notes stay with it";
  EXPECT_EQ(next.count("c"), 1u) << "a change made after the mark was given";
  // A device with an earlier mark still gets all of them.
  EXPECT_EQ(by_id(sync(alice_, Json::array(), "2026-12-14 12:00:00").body["pulled"]).size(), 3u);
  // A run that stores nothing answers the user's clock as it stands: the second store in that
  // second did not push it further ahead.
  EXPECT_EQ(sync(alice_, Json::array(), stored.body["server_time"]).body["server_time"], "2026-12-14 12:00:01");
}

// Many storing syncs within one second (a device saving as it types, several devices at once) keep
// the marks within a second of the real time, and nothing is missed: every change is pulled by a
// device holding any mark given out before it.
TEST_P(SyncTest, QuickStoringSyncsDoNotRunTheMarksAhead) {
  fake_now_ = parse_time("2026-12-14 12:00:00").value();
  std::vector<std::string> marks;
  for (int i = 0; i < 300; ++i) {
    Answer stored = sync(alice_, Json::array({entry("n" + std::to_string(i), "2026-12-14 11:00:00")}));
    ASSERT_EQ(stored.status, 200) << stored.raw;
    marks.push_back(stored.body["server_time"]);
  }
  EXPECT_EQ(marks.back(), "2026-12-14 12:00:01");
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    auto pulled = by_id(sync(alice_, Json::array(), marks[i]).body["pulled"]);
    ASSERT_EQ(pulled.count("n" + std::to_string(i + 1)), 1U) << "a change after mark " << i;
  }
  fake_now_ = parse_time("2026-12-14 12:00:05").value();
  EXPECT_EQ(sync(alice_, Json::array({entry("later", "2026-12-14 11:00:00")})).body["server_time"],
            "2026-12-14 12:00:06");
}

// A server whose clock runs an hour ahead stamps a deletion just past the version it deletes, so
// that a later edit from a device with a right clock still wins over the tombstone.
TEST_P(SyncTest, AServerClockRunningAheadDoesNotStampTheDeletion) {
  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:00:00", "bản đầu")})).status, 200);
  fake_now_ = parse_time("2026-12-14 11:00:00").value();
  ASSERT_EQ(remove(alice_, "n").status, 200);
  auto tombstone = by_id(sync(alice_, Json::array()).body["pulled"])["n"];
  EXPECT_EQ(tombstone["is_deleted"], 1);
  EXPECT_EQ(tombstone["updated_at"], "2026-12-14T10:00:01+00:00");

  ASSERT_EQ(sync(alice_, Json::array({entry("n", "2026-12-14 10:05:00", "sửa sau khi xóa")})).status, 200);
  auto edited = by_id(sync(alice_, Json::array()).body["pulled"])["n"];
  EXPECT_EQ(edited["is_deleted"], 0);
  EXPECT_EQ(edited["title"], "sửa sau khi xóa");
}

// A pull brings a page at most, whole seconds of changes at a time, and says there is more; the
// pulls that go on from its mark bring the rest, each note once, and the last says no more. A
// second holding more changes than a page still travels whole, so that paging always goes on.
TEST_P(SyncTest, APullComesInPagesOfWholeSeconds) {
  ServiceOptions options;
  options.pull_limit = PullLimit{5, SIZE_MAX};
  start(options);
  const Seconds noon = parse_time("2026-12-14 12:00:00").value();
  // Another device of the user stores four notes in each of three seconds, then seven in a fourth.
  const std::pair<int, int> batches[] = {{0, 4}, {10, 4}, {20, 4}, {30, 7}};
  for (const auto& [offset, count] : batches) {
    fake_now_ = noon + offset;
    Json notes = Json::array();
    for (int i = 0; i < count; ++i)
      notes.push_back(entry(std::to_string(offset) + "-" + std::to_string(i), "2026-12-14 11:00:00"));
    ASSERT_EQ(sync(alice_, notes).status, 200);
  }
  fake_now_ = noon + 60;

  const auto pull = [&](const std::string& mark) { return sync(alice_, Json::array(), mark); };
  struct Page {
    std::string from;
    std::vector<std::string> seconds;  // the offsets whose notes come, whole
    bool more;
    std::string mark;
  };
  const Page pages[] = {
      {"1970-01-01 00:00:00", {"0", "10"}, true, "2026-12-14 12:00:11"},
      {"2026-12-14 12:00:11", {"20", "30"}, false, "2026-12-14 12:01:00"},
      {"2026-12-14 12:00:21", {"30"}, false, "2026-12-14 12:01:00"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.from);
    Answer answer = pull(page.from);
    ASSERT_EQ(answer.status, 200) << answer.raw;
    std::map<std::string, int> by_second;
    for (const auto& [id, note] : by_id(answer.body["pulled"])) ++by_second[id.substr(0, id.find('-'))];
    std::map<std::string, int> expected;
    for (const std::string& second : page.seconds) expected[second] = second == "30" ? 7 : 4;
    EXPECT_EQ(by_second, expected);
    EXPECT_EQ(answer.body.value("more", false), page.more);
    EXPECT_EQ(answer.body["server_time"], page.mark);
  }
}

// When a note was made travels with it, so that every device shows the same date: the device's
// own time when it sends one, the earliest when two differ, the server's first store otherwise.
TEST_P(SyncTest, WhenANoteWasMadeTravelsWithIt) {
  fake_now_ = parse_time("2026-12-14 12:00:00").value();
  const auto made = [](Json entry, const char* created_at) {
    entry["created_at"] = created_at;
    return entry;
  };
  ASSERT_EQ(sync(alice_, Json::array({made(entry("old", "2026-12-14 10:00:00"), "2024-05-01 08:00:00"),
                                      entry("unsent", "2026-12-14 10:00:00")}))
                .status,
            200);
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(pulled["old"]["created_at"], "2024-05-01T08:00:00+00:00");
  EXPECT_EQ(pulled["unsent"]["created_at"], "2026-12-14T12:00:00+00:00");

  // A device that knows better (the note was made before its first sync) brings the date back.
  ASSERT_EQ(sync(alice_, Json::array({made(entry("unsent", "2026-12-14 10:00:01"), "2023-01-02 03:04:05"),
                                      made(entry("old", "2026-12-14 10:00:01"), "2025-01-01 00:00:00")}))
                .status,
            200);
  pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(pulled["unsent"]["created_at"], "2023-01-02T03:04:05+00:00");
  EXPECT_EQ(pulled["old"]["created_at"], "2024-05-01T08:00:00+00:00") << "the earliest stays";

  for (const Json& bad : {Json("yesterday"), Json(5), Json::object()}) {
    Json sent = entry("bad", "2026-12-14 10:00:00");
    sent["created_at"] = bad;
    Answer refused = sync(alice_, Json::array({sent}));
    EXPECT_EQ(refused.status, 400) << bad.dump();
  }
}

TEST_P(SyncTest, WhatTheClientAlreadyHoldsIsNotSentBack) {
  ASSERT_EQ(
      sync(alice_, Json::array({entry("a", "2026-12-14 10:00:00"), entry("b", "2026-12-14 10:00:00", "b1")})).status,
      200);
  ASSERT_EQ(sync(alice_, Json::array({entry("b", "2026-12-14 10:05:00", "b2")})).status, 200);
  // This device holds a at the same version and b at an older one.
  Answer answer =
      sync(alice_, Json::array({entry("a", "2026-12-14 10:00:00"), entry("b", "2026-12-14 10:00:00", "b1")}));
  auto pulled = by_id(answer.body["pulled"]);
  EXPECT_EQ(pulled.count("a"), 0u);
  ASSERT_EQ(pulled.count("b"), 1u);
  EXPECT_EQ(pulled["b"]["title"], "b2");
  // One holding a newer version than the server's stores it and gets nothing back.
  Answer newer = sync(alice_, Json::array({entry("b", "2026-12-14 10:06:00", "b3")}));
  EXPECT_EQ(by_id(newer.body["pulled"]).count("b"), 0u);
  // The same note twice in one message: the newer one counts.
  ASSERT_EQ(
      sync(alice_, Json::array({entry("c", "2026-12-14 10:00:02", "mới"), entry("c", "2026-12-14 10:00:01", "cũ")}))
          .status,
      200);
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"])["c"]["title"], "mới");
}

TEST_P(SyncTest, DeleteTombstonesTheNoteForThatUserOnly) {
  ASSERT_EQ(sync(alice_, Json::array({entry("shared-id", "2026-12-14 10:00:00", "của alice")})).status, 200);
  ASSERT_EQ(sync(bob_, Json::array({entry("shared-id", "2026-12-14 10:00:00", "của bob")})).status, 200);

  Answer deleted = remove(bob_, "shared-id");
  ASSERT_EQ(deleted.status, 200) << deleted.raw;
  EXPECT_EQ(deleted.body["success"], true);
  auto bobs = by_id(sync(bob_, Json::array()).body["pulled"]);
  EXPECT_EQ(bobs["shared-id"]["is_deleted"], 1);
  EXPECT_EQ(bobs["shared-id"]["title"], "của bob");
  auto alices = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(alices["shared-id"]["is_deleted"], 0);
  EXPECT_EQ(alices["shared-id"]["title"], "của alice");

  // A device holding the deleted version (even one stamped in the deletion's second) gets the tombstone.
  Json held = Json::array({entry("shared-id", bobs["shared-id"]["updated_at"].get<std::string>().substr(0, 19))});
  held[0]["updated_at"] = "2026-12-14 10:00:00";
  EXPECT_EQ(by_id(sync(bob_, held).body["pulled"])["shared-id"]["is_deleted"], 1);
  // Deleting twice, or deleting a note the server never saw, succeeds; the latter stays deleted
  // when its older copy arrives afterwards.
  EXPECT_EQ(remove(bob_, "shared-id").body["success"], true);
  EXPECT_EQ(remove(bob_, "never-synced").body["success"], true);
  ASSERT_EQ(sync(bob_, Json::array({entry("never-synced", "2020-01-01 00:00:00")})).status, 200);
  EXPECT_EQ(by_id(sync(bob_, Json::array()).body["pulled"])["never-synced"]["is_deleted"], 1);
}

TEST_P(SyncTest, TextsShapedLikeSqlAreStoredAndReturnedVerbatim) {
  const std::string nasty[] = {
      "'; DROP TABLE notes; --",
      "Robert'); DROP TABLE users;--",
      "\" OR 1=1 --",
      "$1 $2 ?1 ? %s %d \\x00",
      "' UNION SELECT token_hash FROM users --",
      "Tiếng Việt có dấu 😀 <script>alert(1)</script>",
  };
  Json notes = Json::array();
  for (std::size_t i = 0; i < std::size(nasty); ++i) {
    Json note = entry(nasty[i], "2026-12-14 10:00:00", nasty[i], nasty[i]);
    note["note_type"] = nasty[i];
    note["image_url"] = nasty[i];
    notes.push_back(note);
  }
  Answer sent = sync(alice_, notes, "1970-01-01 00:00:00");
  ASSERT_EQ(sent.status, 200) << sent.raw;
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  ASSERT_EQ(pulled.size(), std::size(nasty));
  for (const std::string& text : nasty) {
    ASSERT_EQ(pulled.count(text), 1u) << text;
    EXPECT_EQ(pulled[text]["title"], text);
    EXPECT_EQ(pulled[text]["content"], text);
    EXPECT_EQ(pulled[text]["note_type"], text);
    EXPECT_EQ(pulled[text]["image_url"], text);
  }
  EXPECT_EQ(remove(alice_, nasty[0]).body["success"], true);
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"])[nasty[0]]["is_deleted"], 1);
  EXPECT_EQ(sync(bob_, Json::array()).body["pulled"], Json::array()) << "the tables and the other account are intact";
}

TEST_P(SyncTest, TwoClientsSyncingAtOnceKeepBothNotes) {
  constexpr int kRounds = 20;
  std::barrier start(2);
  auto client = [&](const std::string& device) {
    for (int round = 0; round < kRounds; ++round) {
      Json notes = Json::array({entry(device + "-" + std::to_string(round), "2026-12-14 10:00:00")});
      start.arrive_and_wait();
      Answer answer = sync(alice_, notes, "2026-12-14 00:00:00");
      EXPECT_EQ(answer.status, 200) << answer.raw;
    }
  };
  std::thread a(client, "a"), b(client, "b");
  a.join();
  b.join();
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(pulled.size(), 2u * kRounds);
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(pulled.count("a-" + std::to_string(round)), 1u);
    EXPECT_EQ(pulled.count("b-" + std::to_string(round)), 1u);
  }
}

TEST_P(SyncTest, EachDeviceSeesTheOthersNotesAfterConcurrentSyncs) {
  // Both devices sync at the same moment from the same mark, then once more from the mark each
  // got: each must have received the other's note in one of the two answers.
  std::string mark[2];
  std::map<std::string, Json> seen[2];
  std::barrier start(2);
  auto device = [&](int me) {
    std::string id = me == 0 ? "from-a" : "from-b";
    start.arrive_and_wait();
    Answer first = sync(alice_, Json::array({entry(id, "2026-12-14 10:00:00")}), "2026-12-14 00:00:00");
    mark[me] = first.body.value("server_time", "");
    for (auto& [key, note] : by_id(first.body["pulled"])) seen[me][key] = note;
  };
  std::thread a(device, 0), b(device, 1);
  a.join();
  b.join();
  for (int me = 0; me < 2; ++me) {
    std::string mine = me == 0 ? "from-a" : "from-b";
    Answer again = sync(alice_, Json::array({entry(mine, "2026-12-14 10:00:00")}), mark[me]);
    for (auto& [key, note] : by_id(again.body["pulled"])) seen[me][key] = note;
  }
  EXPECT_EQ(seen[0].count("from-b"), 1u);
  EXPECT_EQ(seen[1].count("from-a"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
