/*
 * Runs the note commands against a guest notes file and checks which old versions they keep and
 * how those come back. A test seeds the file directly, calls commands by name through ok() or
 * fails(), then reads the history through the listing commands or looks into the file itself.
 * Edits, deletions, merges and restores each leave a revision with its own reason, and the trash
 * is read from deleted notes together with that history. Seeding passes by the commands, so it
 * leaves no revision of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/commands/store/note_history.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;
using testing::read_file;
using testing::stored_note;
using testing::write_file;

class HistoryCommandsTest : public CoreTest {
 protected:
  // A fixed name, so the device recorded in a revision can be compared.
  HistoryCommandsTest() { env_.device_name = "may-ban"; }

  fs::path notes_file() const { return app_dir() / "notes_guest.json"; }
  fs::path history_folder() const { return app_dir() / "notes_guest.history"; }
  // Replaces the whole notes file, so notes from an earlier step of the same test are gone
  // afterwards.
  void seed(const Json& notes) {
    fs::create_directories(app_dir());
    write_file(notes_file(), notes.dump(2));
  }
  Json revisions(const std::string& id) { return ok("list_note_revisions", {{"id", id}}); }
  // The order is that of the listing, newest first, so comparisons check the sequence as well as
  // the reasons.
  std::vector<std::string> reasons(const std::string& id) {
    std::vector<std::string> out;
    for (const Json& r : revisions(id)) out.push_back(r["reason"].get<std::string>());
    return out;
  }
  // Wraps the title in a paragraph just as the stored notes have it, so saving a note's own title
  // changes no words.
  Json save(const std::string& id, const std::string& title) {
    return ok("save_note", {{"id", id}, {"title", title}, {"content", "<p>" + title + "</p>"}});
  }
  // Looks at the file and not through a command, so deleted notes are found too. An unknown id
  // gives null.
  Json note_in_file(const std::string& id) {
    for (const Json& note : Json::parse(read_file(notes_file())))
      if (note["id"] == id) return note;
    return nullptr;
  }
};

TEST_F(HistoryCommandsTest, ASaveKeepsTheVersionItReplacesAtMostEveryTenMinutes) {
  seed(Json::array({stored_note("a", "bản đầu", "2024-05-01T00:00:00+00:00")}));
  save("a", "bản hai");
  // This save falls within ten minutes of the revision just taken, so "bản hai" is replaced
  // without being kept.
  save("a", "bản ba");
  const Json listed = revisions("a");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["reason"], "edit");
  EXPECT_EQ(listed[0]["title"], "bản đầu");
  EXPECT_EQ(listed[0]["device"], "may-ban");
  // The size counts UTF-8 bytes of title and content, not letters. With composed letters that is
  // 12 for the title and 19 for the content, 31 together.
  EXPECT_EQ(listed[0]["size"], std::string("bản đầu").size() + std::string("<p>bản đầu</p>").size());

  const Json revision = ok("get_note_revision", {{"rev", listed[0]["rev"]}});
  EXPECT_EQ(revision["note_id"], "a");
  EXPECT_EQ(revision["content"], "<p>bản đầu</p>");
  EXPECT_EQ(revision["updated_at"], "2024-05-01T00:00:00+00:00");
  EXPECT_EQ(revision["taken_at"], listed[0]["taken_at"]);

  // Saving the same words again, or pinning, keeps nothing more.
  ok("pin_note", {{"id", "a"}, {"isPinned", true}});
  EXPECT_EQ(revisions("a").size(), 1u);
}

TEST_F(HistoryCommandsTest, AnEmptyNoteAndUnchangedWordsLeaveNoRevision) {
  const Json created = ok("create_note", {{"title", ""}, {"content", ""}});
  const std::string id = created["id"];
  // The version being replaced has no words, so there is nothing worth keeping.
  save(id, "chữ đầu tiên");
  EXPECT_TRUE(revisions(id).empty());

  // Deleted while still empty: nothing to show in the trash, but an undo still brings it back.
  const Json blank = ok("create_note", {{"title", ""}, {"content", ""}});
  ok("delete_note", {{"id", blank["id"]}});
  EXPECT_TRUE(revisions(blank["id"]).empty());
  EXPECT_EQ(ok("list_deleted_notes").size(), 0u);
  EXPECT_EQ(ok("restore_deleted_note", {{"id", blank["id"]}})["is_deleted"], false);

  seed(Json::array({stored_note("b", "giữ nguyên")}));
  save("b", "giữ nguyên");
  EXPECT_TRUE(revisions("b").empty());
}

TEST_F(HistoryCommandsTest, DeleteKeepsTheNoteAndTheTrashBringsItBack) {
  seed(Json::array({stored_note("a", "một", "2025-01-01T00:00:00+00:00"),
                    stored_note("b", "hai", "2025-01-02T00:00:00+00:00"), stored_note("c", "ba")}));
  ok("delete_note", {{"id", "a"}});
  ok("delete_note", {{"id", "b"}});
  EXPECT_EQ(reasons("a"), std::vector<std::string>{"delete"});

  const Json trash = ok("list_deleted_notes");
  ASSERT_EQ(trash.size(), 2u);
  // The latest deletion is listed first, and b was deleted after a.
  EXPECT_EQ(trash[0]["id"], "b");
  EXPECT_EQ(trash[0]["title"], "hai");
  // The time of deletion is the time the deleted note was last updated.
  EXPECT_EQ(trash[0]["deleted_at"], note_in_file("b")["updated_at"]);
  EXPECT_EQ(trash[1]["id"], "a");

  const Json restored = ok("restore_deleted_note", {{"id", "a"}});
  EXPECT_EQ(restored["title"], "một");
  EXPECT_EQ(restored["is_deleted"], false);
  // Timestamps of one format sort as text in time order. The restored note must be newer than its
  // deletion, since a merge lets the newer side win.
  EXPECT_GT(restored["updated_at"].get<std::string>(), trash[1]["deleted_at"].get<std::string>());
  EXPECT_EQ(note_in_file("a")["is_deleted"], false);
  EXPECT_EQ(ok("get_note", {{"id", "a"}})["content"], "<p>một</p>");
  EXPECT_EQ(reasons("a"), (std::vector<std::string>{"restore", "delete"}));
  EXPECT_EQ(ok("list_deleted_notes").size(), 1u);

  // A note already restored, one never deleted and one that does not exist all get the same
  // answer.
  for (const char* id : {"a", "c", "missing"})
    EXPECT_EQ(fails("restore_deleted_note", {{"id", id}}), std::string("Note with id ") + id + " not found");
}

TEST_F(HistoryCommandsTest, AMergeKeepsTheLocalVersionItReplaces) {
  // One local note for each outcome: replaced by newer words, newer but with equal words, deleted
  // elsewhere, and newer here than on the server.
  seed(Json::array({stored_note("edited", "của tôi", "2025-01-01T00:00:00+00:00"),
                    stored_note("same", "giống", "2025-01-01T00:00:00+00:00"),
                    stored_note("gone", "bị xóa nơi khác", "2025-01-01T00:00:00+00:00"),
                    stored_note("older", "mới hơn", "2025-06-01T00:00:00+00:00")}));
  Json gone = stored_note("gone", "", "2025-02-01T00:00:00+00:00");
  // Cleared by hand because a stored note's content has paragraph tags around its title.
  gone["content"] = "";
  gone["is_deleted"] = true;
  const Json server = Json::array({stored_note("edited", "của máy kia", "2025-02-01T00:00:00+00:00"),
                                   stored_note("same", "giống", "2025-02-01T00:00:00+00:00"), gone,
                                   stored_note("older", "cũ hơn", "2025-03-01T00:00:00+00:00"),
                                   stored_note("new", "mới", "2025-02-01T00:00:00+00:00")});
  ok("merge_server_notes", {{"serverNotes", server}});

  EXPECT_EQ(reasons("edited"), std::vector<std::string>{"sync"});
  const Json kept = ok("get_note_revision", {{"rev", revisions("edited")[0]["rev"]}});
  EXPECT_EQ(kept["title"], "của tôi");
  EXPECT_EQ(reasons("gone"), std::vector<std::string>{"sync"});
  // One has equal words, one wins over the server's older copy, and one had no local version to
  // replace.
  for (const char* untouched : {"same", "older", "new"}) EXPECT_TRUE(revisions(untouched).empty()) << untouched;

  // A deletion pulled without words comes back with the words this device had.
  const Json trash = ok("list_deleted_notes");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["title"], "bị xóa nơi khác");
  const Json restored = ok("restore_deleted_note", {{"id", "gone"}});
  EXPECT_EQ(restored["title"], "bị xóa nơi khác");
  EXPECT_EQ(restored["content"], "<p>bị xóa nơi khác</p>");
}

TEST_F(HistoryCommandsTest, RestoringARevisionKeepsTheVersionItReplaces) {
  seed(Json::array({stored_note("a", "xưa", "2024-01-01T00:00:00+00:00")}));
  save("a", "nay");
  const std::string old_rev = revisions("a")[0]["rev"];

  const Json restored = ok("restore_note_revision", {{"rev", old_rev}});
  EXPECT_EQ(restored["title"], "xưa");
  EXPECT_EQ(restored["content"], "<p>xưa</p>");
  // A restore brings back the words but not the old time, so the note counts as freshly changed.
  EXPECT_NE(restored["updated_at"], "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(note_in_file("a")["title"], "xưa");

  const Json listed = revisions("a");
  // The second revision was taken moments after the first, so the ten-minute spacing of edits does
  // not hold back a restore.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["reason"], "restore");
  EXPECT_EQ(listed[0]["title"], "nay");
  // Restoring that one goes back to where the user was.
  EXPECT_EQ(ok("restore_note_revision", {{"rev", listed[0]["rev"]}})["title"], "nay");

  EXPECT_EQ(fails("restore_note_revision", {{"rev", "nope"}}), "Revision nope not found");
  EXPECT_EQ(fails("get_note_revision", {{"rev", "nope"}}), "Revision nope not found");
}

TEST_F(HistoryCommandsTest, AHistoryThatCannotBeWrittenStopsADeleteButNotASave) {
  seed(Json::array({stored_note("a", "một"), stored_note("b", "hai")}));
  // A file where the history's folder should be.
  write_file(history_folder(), "not a folder");
  const std::string before = read_file(notes_file());

  const std::string error = fails("delete_note", {{"id", "a"}});
  EXPECT_TRUE(error.starts_with("Failed to write note history: ")) << error;
  // The deletion fails before the notes are written: were it the other way round, the words would
  // be lost with no revision to bring them back.
  EXPECT_EQ(read_file(notes_file()), before);
  EXPECT_EQ(ok("get_note", {{"id", "a"}})["title"], "một");

  // The date in 2030 makes the server's copy the newer one, so the merge has to replace b and
  // therefore needs the history.
  EXPECT_TRUE(fails("merge_server_notes",
                    {{"serverNotes", Json::array({stored_note("b", "khác", "2030-01-01T00:00:00+00:00")})}})
                  .starts_with("Failed to write note history: "));
  EXPECT_EQ(read_file(notes_file()), before);

  // Losing an old version is accepted here, whereas refusing the save would lose what the user has
  // just typed.
  EXPECT_EQ(save("a", "vẫn lưu")["title"], "vẫn lưu");
  EXPECT_EQ(note_in_file("a")["title"], "vẫn lưu");
}

TEST_F(HistoryCommandsTest, EachUserHasAHistoryOfTheirOwn) {
  seed(Json::array({stored_note("a", "khách")}));
  ok("delete_note", {{"id", "a"}});
  ok("set_active_user", {{"userId", "lan"}});
  EXPECT_TRUE(ok("list_deleted_notes").empty());
  // The second user asks for the same note id, so a history shared between users would show up
  // here.
  EXPECT_TRUE(revisions("a").empty());
  ok("set_active_user", {{"userId", "guest"}});
  EXPECT_EQ(ok("list_deleted_notes").size(), 1u);
  EXPECT_TRUE(fs::is_directory(history_folder()));
}

TEST_F(HistoryCommandsTest, CompactionRunsOnTheActiveUsersHistory) {
  seed(Json::array({stored_note("a", "một")}));
  // No command has kept a revision yet, so the folder does not exist.
  fs::create_directories(history_folder());
  // A torn line and a line that is not a revision, beside eleven old revisions.
  std::string lines;
  for (int i = 0; i < 11; ++i) {
    Note version;
    version.id = "a";
    version.title = "v" + std::to_string(i);
    version.updated_at = "2024-01-01T00:00:00+00:00";
    // This time falls on 14 November 2023 UTC, which is why the file written below is named
    // 2023-11. Each step of i makes the revision one millisecond newer.
    lines += encode_revision_line(revision_of(version, RevisionReason::edit, 1'700'000'000'000 + i, "x"));
  }
  write_file(history_folder() / "2023-11.jsonl", "junk\n" + lines + "{\"rev\":");
  EXPECT_EQ(revisions("a").size(), 11u);
  ok("compact_note_history");
  const Json listed = revisions("a");
  // All eleven are far past the age limits, so the ten newest stay. v0 is the oldest and goes,
  // which leaves v1 at the end of the list.
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed[9]["title"], "v1");
  EXPECT_EQ(read_file(history_folder() / "2023-11.jsonl").find("junk"), std::string::npos);
}

}  // namespace
}  // namespace tovalnex
