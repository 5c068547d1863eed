/*
 * Drives the note commands through the core fixture and checks that what they answer stays in step
 * with the notes file on disk. The tests seed the guest's file, send commands with ok or fails,
 * then compare either the answer or the file parsed afresh. Several tests read once before they
 * disturb something, because the point is how notes already loaded react to an outside change, a
 * switch of user or a failed write. The last two cover the summary list and the path of one note
 * through opening, saving and pinning.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/idle_memory.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;
using testing::stored_note;
using testing::write_file;

// Keeps the order of the array, so comparing the result checks the order of the notes as well as
// which ones are there.
std::vector<std::string> titles_of(const Json& notes) {
  std::vector<std::string> titles;
  for (const Json& note : notes) titles.push_back(note["title"].get<std::string>());
  return titles;
}

// The commands run as guest until a test switches user, which is why notes_guest.json is the file
// to seed and inspect.
class ResidentNotesTest : public CoreTest {
 protected:
  fs::path notes_file() const { return app_dir() / "notes_guest.json"; }
  // Replaces the whole file rather than adding to it, so a test may call it again to stand for a
  // change from outside. The directory is created first because the write needs it; one that
  // exists already is no error.
  void seed(const Json& notes) {
    fs::create_directories(app_dir());
    write_file(notes_file(), notes.dump(2));
  }
};

// The steps share one file and one store, so each change is measured against what the previous
// get_notes left loaded. "one", "two" and "six" have equal length, which keeps the size the same
// until the last step.
TEST_F(ResidentNotesTest, AFileChangedBehindTheStoreIsReadAgain) {
  seed(Json::array({stored_note("a", "one")}));
  ASSERT_EQ(titles_of(ok("get_notes")), std::vector<std::string>{"one"});

  struct Change {
    const char* what;
    std::function<void()> make;
    std::string expected_title;
  };
  const std::vector<Change> changes = {
      // Same size, another modification time (set here: two writes in one tick of the file
      // system's clock may share it).
      {"rewritten in place",
       [&] {
         // Taken before the stream below truncates the file, since that write sets a new
         // modification time.
         const auto written = fs::last_write_time(notes_file());
         std::ofstream(notes_file(), std::ios::binary | std::ios::trunc)
             << Json::array({stored_note("a", "two")}).dump(2);
         // The temporary stream has been closed by the end of its statement, so no late flush can
         // overwrite the time set here.
         fs::last_write_time(notes_file(), written + std::chrono::seconds(1));
       },
       "two"},
      // Same size and modification time, another file renamed over it.
      {"replaced by another file",
       [&] {
         const fs::path other = app_dir() / "other.json";
         write_file(other, Json::array({stored_note("a", "six")}).dump(2));
         // Must come before the rename: afterwards the old file, whose time is copied here, is
         // gone. With size and time equal, only the identity of the file tells the two apart.
         fs::last_write_time(other, fs::last_write_time(notes_file()));
         fs::rename(other, notes_file());
       },
       "six"},
      // Same file, another size.
      {"grown", [&] { seed(Json::array({stored_note("a", "longer")})); }, "longer"},
  };
  for (const Change& change : changes) {
    change.make();
    EXPECT_EQ(titles_of(ok("get_notes")), std::vector<std::string>{change.expected_title}) << change.what;
  }

  // A change the store made itself is not mistaken for one from outside, and is on disk.
  ok("update_note", {{"id", "a"}, {"title", "mine"}, {"content", "c"}});
  EXPECT_EQ(Json::parse(testing::read_file(notes_file()))[0]["title"], "mine");
  // A file that has vanished counts as an empty list, neither as an error nor as a reason to go on
  // serving the loaded notes.
  fs::remove(notes_file());
  EXPECT_TRUE(ok("get_notes").empty());
}

// One note per user makes a mix-up visible: after the create, alice's file must hold 1 + 1 = 2
// notes while the guest's still holds 1. A set kept across the switch would show the guest's title
// or be saved into the wrong file.
TEST_F(ResidentNotesTest, SwitchingUserDropsTheOldSet) {
  seed(Json::array({stored_note("a", "guest note")}));
  write_file(app_dir() / "notes_alice.json", Json::array({stored_note("b", "alice note")}).dump(2));
  ASSERT_EQ(titles_of(ok("get_notes")), std::vector<std::string>{"guest note"});
  ok("set_active_user", {{"userId", "alice"}});
  EXPECT_EQ(titles_of(ok("get_notes")), std::vector<std::string>{"alice note"});
  ok("create_note", {{"title", "new"}, {"content", ""}});
  EXPECT_EQ(Json::parse(testing::read_file(app_dir() / "notes_alice.json")).size(), 2u);
  EXPECT_EQ(Json::parse(testing::read_file(notes_file())).size(), 1u);
}

TEST_F(ResidentNotesTest, AFailedWriteLeavesTheSetAsTheFileIs) {
  seed(Json::array({stored_note("a", std::string(4000, 'x'))}));
  ok("get_notes");
  {
    // The notes file may not grow: the update's longer title cannot be written.
    testing::FileSizeLimit limit(fs::file_size(notes_file()));
    // Only the presence of an error text is checked, not its wording. The limit ends with this
    // block, so the read that follows runs without it.
    EXPECT_NE(fails("update_note", {{"id", "a"}, {"title", std::string(8000, 'y')}, {"content", "c"}}), "");
  }
  // What the store answers afterwards is what the file holds, not the change that failed.
  EXPECT_EQ(titles_of(ok("get_notes")), std::vector<std::string>{std::string(4000, 'x')});
}

// 200 titles of 500 characters make the file larger than 100,000 bytes, so a buffer that held a
// whole save cannot be confused with the few bytes a string has room for by itself.
TEST_F(ResidentNotesTest, TheSaveBufferIsKeptUntilTheAppIsIdle) {
  Json notes = Json::array();
  for (int i = 0; i < 200; ++i) notes.push_back(stored_note("n" + std::to_string(i), std::string(500, 'a' + i % 26)));
  seed(notes);
  ok("update_note", {{"id", "n3"}, {"title", "changed"}, {"content", "c"}});
  const std::size_t kept = env_.notes->kept_buffer_bytes();
  EXPECT_GE(kept, fs::file_size(notes_file()));
  release_idle_memory(env_);
  // What is left is the empty string's own room.
  EXPECT_LT(env_.notes->kept_buffer_bytes(), 64u);
  // Saving after the release shows that only the buffer went: n3's earlier change must still be
  // there beside n4's new one.
  ok("update_note", {{"id", "n4"}, {"title", "changed too"}, {"content", "c"}});
  const Json after = ok("get_notes");
  EXPECT_EQ(after[3]["title"], "changed");
  EXPECT_EQ(after[4]["title"], "changed too");
}

// Pinned notes come first whatever their age, then the rest from newest to oldest, with an
// unreadable date last. Six notes are seeded but the total is 5, because the deleted one is left
// out although its 2030 stamp is the latest. "newest" goes by stamp alone among the notes left, so
// it names same-ms and not the pinned note heading the list.
TEST_F(ResidentNotesTest, SummariesComeInListOrderAndInPages) {
  Json pinned = stored_note("p", "pinned", "2020-01-01T00:00:00+00:00");
  pinned["is_pinned"] = true;
  Json gone = stored_note("d", "gone", "2030-01-01T00:00:00+00:00");
  gone["is_deleted"] = true;
  Json rich = stored_note("r", "rich", "2025-06-01T10:00:00.500+00:00");
  rich["content"] = "<h1>Tiêu đề</h1><p>một&nbsp;<b>hai</b></p>";
  // Later than "rich" by a nanosecond, yet after it in the file: the stamp's full precision decides.
  seed(Json::array({stored_note("old", "old", "2024-01-01T00:00:00+00:00"), rich, gone, pinned,
                    stored_note("same-ms", "later by ns", "2025-06-01T10:00:00.500000001+00:00"),
                    stored_note("bad", "no date", "not a date")}));

  const Json all = ok("list_note_summaries");
  EXPECT_EQ(all["total"], 5);
  EXPECT_EQ(all["newest"], "same-ms");
  EXPECT_EQ(titles_of(all["notes"]), (std::vector<std::string>{"pinned", "later by ns", "rich", "old", "no date"}));
  // Index 2 is "rich", after the pinned note and the one a nanosecond later. Its content is
  // withheld, yet a preview is there, and the stamp comes back exactly as stored.
  const Json& summary = all["notes"][2];
  EXPECT_FALSE(summary.contains("content"));
  EXPECT_EQ(summary["id"], "r");
  EXPECT_EQ(summary["updated_at"], "2025-06-01T10:00:00.500+00:00");
  EXPECT_FALSE(summary["preview"].get<std::string>().empty());

  // Offset 1 skips the pinned note and limit 2 takes the next two, while total still counts the
  // whole list. An offset past the end gives an empty page, whereas a negative limit is refused.
  const Json page = ok("list_note_summaries", {{"offset", 1}, {"limit", 2}});
  EXPECT_EQ(page["total"], 5);
  EXPECT_EQ(titles_of(page["notes"]), (std::vector<std::string>{"later by ns", "rich"}));
  EXPECT_TRUE(ok("list_note_summaries", {{"offset", 99}})["notes"].empty());
  EXPECT_EQ(fails("list_note_summaries", {{"limit", -1}}),
            "invalid args `limit` for command `list_note_summaries`: invalid type: integer `-1`, expected a count "
            "(a whole number from 0)");
}

// A deleted note is still in the file, but opening or pinning it fails with the same message as an
// id that was never there.
TEST_F(ResidentNotesTest, ANoteOpensInFullAndSavesBackAsASummary) {
  Json gone = stored_note("d", "gone");
  gone["is_deleted"] = true;
  seed(Json::array({stored_note("a", "one"), gone}));
  const Json note = ok("get_note", {{"id", "a"}});
  EXPECT_EQ(note["content"], "<p>one</p>");
  EXPECT_EQ(note["title"], "one");
  EXPECT_EQ(fails("get_note", {{"id", "d"}}), "Note with id d not found");
  EXPECT_EQ(fails("get_note", {{"id", "zz"}}), "Note with id zz not found");

  // The answer to a save is a summary with the new title, pin state and stamp but no content, so
  // the text has to be fetched again with get_note to be checked.
  const Json saved =
      ok("save_note", {{"id", "a"}, {"title", "Mới"}, {"content", "<p>nội dung</p>"}, {"isPinned", true}});
  EXPECT_EQ(saved["title"], "Mới");
  EXPECT_EQ(saved["is_pinned"], true);
  EXPECT_FALSE(saved.contains("content"));
  EXPECT_NE(saved["updated_at"], note["updated_at"]);
  EXPECT_EQ(ok("get_note", {{"id", "a"}})["content"], "<p>nội dung</p>");

  // Pinning leaves the text as stored.
  const Json unpinned = ok("pin_note", {{"id", "a"}, {"isPinned", false}});
  EXPECT_EQ(unpinned["is_pinned"], false);
  EXPECT_EQ(ok("get_note", {{"id", "a"}})["content"], "<p>nội dung</p>");
  EXPECT_EQ(fails("pin_note", {{"id", "d"}, {"isPinned", true}}), "Note with id d not found");
  EXPECT_EQ(Json::parse(testing::read_file(notes_file()))[0]["content"], "<p>nội dung</p>");
}

}  // namespace
}  // namespace tovalnex
