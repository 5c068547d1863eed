// A sync's notes are written in batches (on PostgreSQL one statement of array parameters per
// chunk): everything must arrive as sent, whatever the texts hold and however many there are.
#include "server/timestamps.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

using BatchTest = ServerTest;

// Each text travels as part of the id and as title, content, type and image url, then comes back
// through a second sync that sends no notes. A text that was split, unescaped or taken for a null
// would differ in at least one of them.
TEST_P(BatchTest, TextsThatMeanSomethingInAnArrayLiteralArriveVerbatim) {
  const std::string texts[] = {
      "\"",
      "\\",
      "\\\"",
      "\"\\",
      "{",
      "}",
      "{}",
      ",",
      "{\"a\",\"b\"}",
      "NULL",
      "null",
      " leading and trailing ",
      "line\nbreak\ttab\r",
      "",
      "\\\\\\\\",
      "'",
      "ARRAY[1,2]",
      "a\"},{\"b",
      "Tiếng Việt 😀",
  };
  Json notes = Json::array();
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string& text = texts[i];
    // The index keeps the ids distinct, and the text behind it puts the same characters through
    // the key column. The check below rebuilds this id to find the note.
    Json note = entry("id " + std::to_string(i) + " " + text, "2026-12-14 10:00:00", text, text);
    if (!text.empty()) note["note_type"] = text;
    // Alternating texts and nulls puts both kinds of value into the same column of one batch, so a
    // real null must stay apart from the text "NULL" at index 9.
    note["image_url"] = i % 2 == 0 ? Json(text) : Json(nullptr);
    notes.push_back(note);
  }
  Answer sent = sync(alice_, notes);
  ASSERT_EQ(sent.status, 200) << sent.raw;
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  ASSERT_EQ(pulled.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string& text = texts[i];
    const Json& note = pulled["id " + std::to_string(i) + " " + text];
    EXPECT_EQ(note["title"], text) << i;
    EXPECT_EQ(note["content"], text) << i;
    EXPECT_EQ(note["note_type"], text.empty() ? "text" : text) << i;
    // An empty url is no url.
    EXPECT_EQ(note["image_url"], i % 2 == 0 && !text.empty() ? Json(text) : Json(nullptr)) << i;
  }
}

TEST_P(BatchTest, ASyncOfMoreNotesThanOneStatementTakesStoresAndReplacesThemAll) {
  constexpr int kCount = 12001;  // over two chunks of 5,000 rows
  auto message = [&](const std::string& updated_at, const std::string& version) {
    Json notes = Json::array();
    for (int i = 0; i < kCount; ++i) {
      notes.push_back(entry("n" + std::to_string(i), updated_at, version + " " + std::to_string(i),
                            "<p>\"" + std::to_string(i) + "\\</p>"));
    }
    return notes;
  };
  // The second round sends the same ids one second newer, so each note must be replaced: the count
  // stays at 12001 while the titles change from "first" to "second".
  for (const auto& [updated_at, version] :
       {std::pair{"2026-12-14 10:00:00", "first"}, std::pair{"2026-12-14 10:00:01", "second"}}) {
    Answer sent = sync(alice_, message(updated_at, version));
    ASSERT_EQ(sent.status, 200) << sent.raw;
    auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
    ASSERT_EQ(pulled.size(), static_cast<std::size_t>(kCount));
    // Steps of 997 look at 13 notes, from 0 to 11964, spread over all the chunks. They miss the
    // very last note, n12000, which is therefore checked by itself below.
    for (int i = 0; i < kCount; i += 997) {
      const Json& note = pulled["n" + std::to_string(i)];
      EXPECT_EQ(note["title"], std::string(version) + " " + std::to_string(i));
      EXPECT_EQ(note["content"], "<p>\"" + std::to_string(i) + "\\</p>");
    }
    EXPECT_EQ(pulled["n12000"]["title"], std::string(version) + " 12000");
    // Sent with a blank at position 10, the time comes back in the app's form, such as
    // 2026-12-14T10:00:01+00:00.
    EXPECT_EQ(pulled["n12000"]["updated_at"], std::string(updated_at).replace(10, 1, "T") + "+00:00");
  }
}

TEST_P(BatchTest, OfOneNoteSentTwiceTheLaterWrittenStays) {
  // Older first: both are newer than what the server holds when the loop reaches them.
  Answer sent =
      sync(alice_, Json::array({entry("c", "2026-12-14 10:00:01", "cũ"), entry("c", "2026-12-14 10:00:02", "mới")}));
  ASSERT_EQ(sent.status, 200) << sent.raw;
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"])["c"]["title"], "mới");

  // Straight to the store: put_many() is put() of each in order.
  auto users = store_->users();
  ASSERT_TRUE(users.ok());
  auto tx = store_->begin(users->front().id);
  ASSERT_TRUE(tx.ok()) << tx.error();
  StoredNote first{"d", "một", "1", "text", std::nullopt, 100, 100, false, 100};
  // Differs from the first "d" in title, content, url, time and deletion flag, while changed_at is
  // the same, so the list order has to decide which stays.
  StoredNote second{"d", "hai", "2", "text", "https://x/y.png", 200, 100, true, 100};
  StoredNote other{"e", "khác", "3", "text", std::nullopt, 100, 100, false, 100};
  // The two notes "d" stand apart with "e" between them, so the later one must win even when they
  // are not neighbours.
  ASSERT_TRUE((*tx)->put_many({first, other, second}).ok());
  // An empty list must succeed and leave the notes just written as they are. The reads below run
  // in the same transaction, before its commit.
  ASSERT_TRUE((*tx)->put_many({}).ok());
  auto d = (*tx)->note("d");
  ASSERT_TRUE(d.ok() && d->has_value());
  EXPECT_EQ((*d)->title, "hai");
  EXPECT_EQ((*d)->image_url, "https://x/y.png");
  EXPECT_TRUE((*d)->is_deleted);
  EXPECT_EQ((*d)->updated_at, 200);
  auto e = (*tx)->note("e");
  ASSERT_TRUE(e.ok() && e->has_value());
  EXPECT_EQ((*e)->title, "khác");
  ASSERT_TRUE((*tx)->commit(now_seconds()).ok());
}

INSTANTIATE_TEST_SUITE_P(Backends, BatchTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
