/*
 * Runs the note commands through the fixture and compares their answers with the files they leave
 * in the app data folder. Tests plant a notes file directly, call a command, then read the file
 * back, so a fault in either the answer or the write shows up. They cover the record format,
 * creating, editing, deleting and merging notes, files that are broken or cannot be read, writes
 * that fail or are killed halfway, and the choice of notes file by active user. A deleted note
 * stays in the file as a flagged record, which is why answers and file contents often differ in
 * length.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/durable_file.hpp"
#include "core/commands/store/note.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/stamp.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;
using testing::read_file;
using testing::write_file;

fs::path test_data(const std::string& name) { return fs::path(TOVALNEX_TEST_DATA) / "store" / name; }

// A stored note as the notes file holds it.
Json note(const std::string& id, const std::string& updated_at, const std::string& title = "t") {
  return testing::stored_note(id, title, updated_at);
}

// Decodes the text as the inside of a JSON string, then repeats the decoded bytes. A bare quote or
// backslash in the argument would end or alter that string, so it has to come escaped.
std::string repeat_text(const std::string& json_escaped, int times) {
  std::string out;
  const std::string one = Json::parse("\"" + json_escaped + "\"").get<std::string>();
  for (int i = 0; i < times; ++i) out += one;
  return out;
}

std::vector<std::string> ids_of(const Json& notes) {
  std::vector<std::string> ids;
  for (const Json& n : notes) ids.push_back(n.at("id").get<std::string>());
  return ids;
}

class StoreTest : public CoreTest {
 protected:
  fs::path notes_path(const std::string& file = "notes_guest.json") const { return app_dir() / file; }
  // Bypasses the commands, so a test can plant records that they would not produce themselves,
  // such as duplicate ids or odd time stamps.
  void store(const Json& notes, const std::string& file = "notes_guest.json") {
    write_file(notes_path(file), notes.dump(2));
  }
  // Parsing throws on a missing or torn file, so a test that reads through this also checks that
  // the file is whole JSON.
  Json stored(const std::string& file = "notes_guest.json") const { return Json::parse(read_file(notes_path(file))); }
  // Files beside the notes file whose name starts with `prefix`.
  std::vector<fs::path> files_starting(const std::string& prefix) const {
    // Directory order is unspecified. Callers with more than one match must not rely on which
    // comes first.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(app_dir())) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
  }
};

// ---- Record, time and id formats -------------------------------------------------------------

TEST(TimestampTest, FractionHasTheFewestDigitsThatHoldIt) {
  using namespace std::chrono;
  // A whole second, so the text has no fraction at all. Added parts are shown in groups of three
  // digits: 250 ms needs three, 250,100 µs needs six, and 5 ns needs all nine with its leading
  // zeros.
  const NanoTime base = sys_days{2025y / March / 4} + 5h + 6min + 7s;
  EXPECT_EQ(format_timestamp(base), "2025-03-04T05:06:07+00:00");
  EXPECT_EQ(format_timestamp(base + 250ms), "2025-03-04T05:06:07.250+00:00");
  EXPECT_EQ(format_timestamp(base + 1ms), "2025-03-04T05:06:07.001+00:00");
  EXPECT_EQ(format_timestamp(base + 250100us), "2025-03-04T05:06:07.250100+00:00");
  EXPECT_EQ(format_timestamp(base + 5ns), "2025-03-04T05:06:07.000000005+00:00");
  EXPECT_EQ(format_timestamp(base + 123456789ns), "2025-03-04T05:06:07.123456789+00:00");
  EXPECT_EQ(format_timestamp(sys_days{1999y / December / 31} + 23h + 59min + 59s), "1999-12-31T23:59:59+00:00");
}

// ---- create_note -----------------------------------------------------------------------------

TEST_F(StoreTest, CreateAppendsANewNoteAndAnswersIt) {
  // An existing note shows that the new one is added at the end and does not replace the list.
  store(Json::array({note("first", "2025-01-01T00:00:00+00:00")}));
  const Json created = ok("create_note", {{"title", "Không có tiêu đề"}, {"content", ""}});

  const std::vector<std::string> keys = {
      "id",        "title",      "content",    "note_type", "image_url", "image_local_path",
      "is_pinned", "is_deleted", "created_at", "updated_at"};
  std::vector<std::string> answered_keys;
  // Collected in iteration order, so the comparison fixes the order of the keys and not just their
  // presence.
  for (const auto& [key, value] : created.items()) answered_keys.push_back(key);
  EXPECT_EQ(answered_keys, keys);
  // The form of a random UUID: the third group starts with the version digit 4 and the fourth with
  // one of 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(created["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(created["title"], "Không có tiêu đề");
  EXPECT_EQ(created["content"], "");
  EXPECT_EQ(created["note_type"], "text");
  EXPECT_TRUE(created["image_url"].is_null());
  EXPECT_TRUE(created["image_local_path"].is_null());
  EXPECT_EQ(created["is_pinned"], false);
  EXPECT_EQ(created["is_deleted"], false);
  EXPECT_TRUE(std::regex_match(created["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << created["created_at"];
  // Two separate readings of the clock could differ in their fractions, so one reading has to
  // serve both fields.
  EXPECT_EQ(created["created_at"], created["updated_at"]);

  const Json file = stored();
  ASSERT_EQ(file.size(), 2u);
  // The answer and the stored record must agree in every field, so a caller can use the answer
  // without reading the list again.
  EXPECT_EQ(file[1], created);
  EXPECT_EQ(ids_of(ok("get_notes")), (std::vector<std::string>{"first", created["id"].get<std::string>()}));
}

TEST_F(StoreTest, CreateTakesTheOptionalFieldsAsSent) {
  struct Case {
    // Merged over the two required arguments. A key sent as null must act like a key left out,
    // while an empty string is a value of its own.
    Json extra;
    std::string note_type;
    Json image_url, image_local_path;
    bool pinned;
  };
  const std::vector<Case> cases = {
      {Json::object(), "text", nullptr, nullptr, false},
      {{{"noteType", nullptr}, {"imageUrl", nullptr}, {"imageLocalPath", nullptr}, {"isPinned", nullptr}},
       "text",
       nullptr,
       nullptr,
       false},
      // An empty noteType is stored as it is, not replaced by "text"; empty image texts stay empty.
      {{{"noteType", ""}, {"imageUrl", ""}, {"imageLocalPath", ""}}, "", "", "", false},
      {{{"noteType", "image"}, {"imageUrl", "https://x/y.png"}, {"imageLocalPath", "/p/y.png"}, {"isPinned", true}},
       "image",
       "https://x/y.png",
       "/p/y.png",
       true},
  };
  for (const auto& c : cases) {
    Json args = {{"title", "t"}, {"content", "c"}};
    args.update(c.extra);
    const Json created = ok("create_note", args);
    EXPECT_EQ(created["note_type"], c.note_type) << args.dump();
    EXPECT_EQ(created["image_url"], c.image_url) << args.dump();
    EXPECT_EQ(created["image_local_path"], c.image_local_path) << args.dump();
    EXPECT_EQ(created["is_pinned"], c.pinned) << args.dump();
    // The file is not reset between cases, so it grows by one note each time and the newest is
    // found at the back.
    EXPECT_EQ(stored().back(), created);
  }
}

// ---- update_note -----------------------------------------------------------------------------

TEST_F(StoreTest, UpdateAppliesTheImageAndPinRules) {
  // Every field the rules can touch starts with a value that differs from a new note's default, so
  // a field that was reset by mistake cannot pass for one that was kept.
  Json image_note = note("n", "2025-01-01T00:00:00+00:00", "old");
  image_note["note_type"] = "image";
  image_note["image_url"] = "https://cloud/old.png";
  image_note["image_local_path"] = "/local/old.png";
  image_note["is_pinned"] = true;

  struct Case {
    std::string name;
    Json extra;
    Json note_type, image_url, image_local_path, pinned;
  };
  // An empty text means something different for each field: for noteType and imageLocalPath it
  // keeps the old value, for imageUrl it removes the image. Clearing also turns the type to
  // "text", even when noteType "image" is sent along, and drops the old local path, but a local
  // path sent in the same call is still stored.
  const std::vector<Case> cases = {
      {"nothing optional", Json::object(), "image", "https://cloud/old.png", "/local/old.png", true},
      {"all null",
       {{"noteType", nullptr}, {"imageUrl", nullptr}, {"imageLocalPath", nullptr}, {"isPinned", nullptr}},
       "image",
       "https://cloud/old.png",
       "/local/old.png",
       true},
      {"empty noteType keeps the type", {{"noteType", ""}}, "image", "https://cloud/old.png", "/local/old.png", true},
      {"noteType replaces", {{"noteType", "text"}}, "text", "https://cloud/old.png", "/local/old.png", true},
      {"empty imageUrl clears the image", {{"imageUrl", ""}, {"noteType", "image"}}, "text", nullptr, nullptr, true},
      {"empty imageUrl with a local path",
       {{"imageUrl", ""}, {"imageLocalPath", "/local/new.png"}},
       "text",
       nullptr,
       "/local/new.png",
       true},
      {"new image",
       {{"imageUrl", "https://cloud/new.png"}, {"imageLocalPath", "/local/new.png"}},
       "image",
       "https://cloud/new.png",
       "/local/new.png",
       true},
      {"empty imageLocalPath keeps the path",
       {{"imageLocalPath", ""}},
       "image",
       "https://cloud/old.png",
       "/local/old.png",
       true},
      {"unpin", {{"isPinned", false}}, "image", "https://cloud/old.png", "/local/old.png", false},
  };
  for (const auto& c : cases) {
    // Planted afresh for each case so that no case sees the result of another. The note in front
    // makes index 1 the place to check afterwards.
    store(Json::array({note("other", "x"), image_note}));
    // Title and content have no "keep" meaning: an empty title is stored as an empty title.
    Json args = {{"id", "n"}, {"title", ""}, {"content", "<b>new</b>"}};
    args.update(c.extra);
    const Json updated = ok("update_note", args);
    EXPECT_EQ(updated["title"], "") << c.name;
    EXPECT_EQ(updated["content"], "<b>new</b>") << c.name;
    EXPECT_EQ(updated["note_type"], c.note_type) << c.name;
    EXPECT_EQ(updated["image_url"], c.image_url) << c.name;
    EXPECT_EQ(updated["image_local_path"], c.image_local_path) << c.name;
    EXPECT_EQ(updated["is_pinned"], c.pinned) << c.name;
    EXPECT_EQ(updated["created_at"], image_note["created_at"]) << c.name;
    // The update renews updated_at by itself; the merge relies on this stamp to weigh versions.
    EXPECT_NE(updated["updated_at"], image_note["updated_at"]) << c.name;
    EXPECT_EQ(updated["is_deleted"], false) << c.name;
    // The note keeps its place.
    EXPECT_EQ(stored()[1], updated) << c.name;
  }
}

TEST_F(StoreTest, UpdateAndDeleteReachOnlyTheFirstNoteWithTheId) {
  // The two notes named "a" differ in title, so the file shows which of them was reached.
  store(Json::array({note("a", "1", "first a"), note("b", "1"), note("a", "1", "second a")}));
  ok("update_note", {{"id", "a"}, {"title", "changed"}, {"content", ""}});
  // The first "a" is still the match after the update. Once deleted it is hidden, which leaves "b"
  // and the second "a" visible.
  ok("delete_note", {{"id", "a"}});
  const Json file = stored();
  EXPECT_EQ(file[0]["title"], "changed");
  EXPECT_EQ(file[0]["is_deleted"], true);
  EXPECT_EQ(file[2], note("a", "1", "second a"));
  // The later duplicate is still visible.
  EXPECT_EQ(ids_of(ok("get_notes")), (std::vector<std::string>{"b", "a"}));
}

TEST_F(StoreTest, UnknownIdIsAnErrorAndWritesNothing) {
  store(Json::array({note("a", "1")}));
  // Compares the raw bytes, which would also reveal a rewrite that kept the same notes but changed
  // the layout.
  const std::string before = read_file(notes_path());
  EXPECT_EQ(fails("update_note", {{"id", "zz"}, {"title", "t"}, {"content", "c"}}), "Note with id zz not found");
  // Ids are compared with regard to case, so "A" does not find "a".
  EXPECT_EQ(fails("delete_note", {{"id", "A"}}), "Note with id A not found");
  EXPECT_EQ(read_file(notes_path()), before);
  // No file at all: still the error, and no file is made.
  fs::remove(notes_path());
  EXPECT_EQ(fails("delete_note", {{"id", "a"}}), "Note with id a not found");
  EXPECT_FALSE(fs::exists(notes_path()));
}

// ---- delete_note and tombstones --------------------------------------------------------------

TEST_F(StoreTest, DeleteLeavesATombstoneThatStaysHidden) {
  const Json a = ok("create_note", {{"title", "a"}, {"content", "x"}, {"isPinned", true}});
  const Json b = ok("create_note", {{"title", "b"}, {"content", "y"}});
  EXPECT_TRUE(ok("delete_note", {{"id", a["id"]}}).is_null());
  // Only the deletion flag and the time change. Pin, title and creation time stay in the record.
  const Json after_first = stored();
  EXPECT_EQ(after_first[0]["is_deleted"], true);
  EXPECT_EQ(after_first[0]["is_pinned"], true);
  EXPECT_EQ(after_first[0]["title"], "a");
  EXPECT_EQ(after_first[0]["created_at"], a["created_at"]);
  EXPECT_EQ(ids_of(ok("get_notes")), (std::vector<std::string>{b["id"].get<std::string>()}));

  // Deleting again succeeds and only renews the time; updating a tombstone keeps it deleted.
  EXPECT_TRUE(ok("delete_note", {{"id", a["id"]}}).is_null());
  // An update finds a tombstone by its id, unlike get_notes, which hides it. The new title is
  // stored but the note does not come back.
  const Json updated = ok("update_note", {{"id", a["id"]}, {"title", "ghost"}, {"content", ""}});
  EXPECT_EQ(updated["is_deleted"], true);
  ok("delete_note", {{"id", b["id"]}});
  // Both notes are deleted now, so the answer is empty although the file still holds two records.
  EXPECT_EQ(ok("get_notes"), Json::array());
  const Json file = stored();
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["title"], "ghost");
  EXPECT_EQ(file[0]["is_deleted"], true);
  EXPECT_EQ(file[1]["is_deleted"], true);
}

// ---- merge_server_notes ----------------------------------------------------------------------

TEST_F(StoreTest, MergeWeighsUpdatedAtAsText) {
  // The server wins when its text is greater, or when both are equal and cloudFirst is not false.
  // A flag that is left out counts as true.
  struct Case {
    std::string name;
    std::string local, server;
    Json cloud_first;  // null: not sent
    bool server_wins;
  };
  // The stamps are not parsed. In the prefix case the server's text goes on after the local one
  // ends and is therefore greater, and "1" against "2" works as well as any date.
  const std::vector<Case> cases = {
      {"newer server", "2025-01-01T00:00:00+00:00", "2025-01-02T00:00:00+00:00", true, true},
      {"older server", "2025-01-02T00:00:00+00:00", "2025-01-01T00:00:00+00:00", true, false},
      {"tie, cloudFirst true", "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00", true, true},
      {"tie, cloudFirst absent", "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00", nullptr, true},
      {"tie, cloudFirst false", "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00", false, false},
      {"newer server, cloudFirst false", "1", "2", false, true},
      // A space sorts before "T", whatever the clock says.
      {"space form is smaller", "2025-01-01T00:00:00+00:00", "2025-01-01 23:59:59", true, false},
      {"prefix is smaller", "2025-01-01T00:00:00", "2025-01-01T00:00:00+00:00", false, true},
      // Bytes are compared unsigned: a non-ASCII lead byte is greater than any ASCII.
      {"non-ASCII is greater", "z", "é", false, true},
  };
  for (const auto& c : cases) {
    store(Json::array({note("x", c.local, "local")}));
    Json args = {{"serverNotes", Json::array({note("x", c.server, "server")})}};
    // Null stands for leaving the argument out altogether, so the default is tested and not the
    // handling of an explicit null.
    if (!c.cloud_first.is_null()) args["cloudFirst"] = c.cloud_first;
    const Json answer = ok("merge_server_notes", args);
    ASSERT_EQ(answer.size(), 1u) << c.name;
    EXPECT_EQ(answer[0]["title"], c.server_wins ? "server" : "local") << c.name;
    // There are no tombstones here, so the answer and the file are the same list.
    EXPECT_EQ(stored(), answer) << c.name;
  }
}

TEST_F(StoreTest, AWinningServerRecordReplacesTheLocalOneWhole) {
  Json local = note("x", "2025-01-01T00:00:00+00:00", "local");
  local["is_pinned"] = true;
  local["image_local_path"] = "/local/img.png";
  // Leaves out the pin and both image fields, which the local note has set. If the two records
  // were mixed field by field, the local pin or path would survive.
  Json server = {{"id", "x"},
                 {"title", "server"},
                 {"content", "c"},
                 {"note_type", "image"},
                 {"is_deleted", false},
                 {"created_at", "old"},
                 {"updated_at", "2025-01-02 00:00:00"}};
  // Notes on both sides of the replaced one show that it keeps its position.
  store(Json::array({note("before", "1"), local, note("after", "1")}));
  const Json answer = ok("merge_server_notes", {{"serverNotes", Json::array({server})}, {"cloudFirst", true}});
  // Missing image fields become null and a missing pin becomes false. The server's time stamps are
  // stored exactly as sent, with the blank instead of "T".
  const Json expected = {{"id", "x"},
                         {"title", "server"},
                         {"content", "c"},
                         {"note_type", "image"},
                         {"image_url", nullptr},
                         {"image_local_path", nullptr},
                         {"is_pinned", false},
                         {"is_deleted", false},
                         {"created_at", "old"},
                         {"updated_at", "2025-01-02 00:00:00"}};
  EXPECT_EQ(ids_of(answer), (std::vector<std::string>{"before", "x", "after"}));
  EXPECT_EQ(answer[1], expected);
  EXPECT_EQ(stored()[1], expected);
}

TEST_F(StoreTest, MergeAppendsNewNotesAndHandlesTombstones) {
  Json dead = note("dead", "2025-01-01T00:00:00+00:00", "dead");
  dead["is_deleted"] = true;
  // Holds one visible note to be deleted, one tombstone to be revived, and one note the server
  // does not mention, which must stay as it is.
  store(Json::array({note("live", "2025-01-01T00:00:00+00:00"), dead, note("keep", "2025-01-01T00:00:00+00:00")}));

  Json kill = note("live", "2025-02-01T00:00:00+00:00");
  kill["is_deleted"] = true;
  Json revive = note("dead", "2025-02-01T00:00:00+00:00", "back");
  Json new_deleted = note("gone", "2025-02-01T00:00:00+00:00");
  new_deleted["is_deleted"] = true;
  // Two records with the same new id: the first is appended, the second weighed against it.
  const Json server = Json::array({kill, revive, note("new", "2025-02-01T00:00:00+00:00", "new 1"),
                                   note("new", "2025-01-15T00:00:00+00:00", "older new"), new_deleted,
                                   note("new", "2025-03-01T00:00:00+00:00", "new 2")});
  const Json answer = ok("merge_server_notes", {{"serverNotes", server}, {"cloudFirst", true}});

  // "live" was deleted by the server and "gone" arrived already deleted. Both are hidden here but
  // kept in the file below.
  EXPECT_EQ(ids_of(answer), (std::vector<std::string>{"dead", "keep", "new"}));
  EXPECT_EQ(answer[0]["title"], "back");
  EXPECT_EQ(answer[2]["title"], "new 2");
  const Json file = stored();
  EXPECT_EQ(ids_of(file), (std::vector<std::string>{"live", "dead", "keep", "new", "gone"}));
  EXPECT_EQ(file[0]["is_deleted"], true);
  EXPECT_EQ(file[4]["is_deleted"], true);
}

TEST_F(StoreTest, MergeWithNothingRewritesTheFile) {
  Json with_extra = note("a", "1");
  // A key the record does not know: it is accepted when read, and the rewrite shows that it is not
  // carried along.
  with_extra["extra"] = 42;
  Json dead = note("d", "1");
  dead["is_deleted"] = true;
  store(Json::array({with_extra, dead}));
  EXPECT_EQ(ids_of(ok("merge_server_notes", {{"serverNotes", Json::array()}})), (std::vector<std::string>{"a"}));
  // Unknown keys are not written back; tombstones are.
  EXPECT_EQ(stored(), Json::array({note("a", "1"), dead}));

  // No file yet: the merge creates it, "[]" for an empty list.
  fs::remove(notes_path());
  EXPECT_EQ(ok("merge_server_notes", {{"serverNotes", Json::array()}}), Json::array());
  // Compares the exact bytes: an empty list has no line break, neither inside nor at the end.
  EXPECT_EQ(read_file(notes_path()), "[]");
}

TEST_F(StoreTest, FaultyServerNotesAreRejectedWithTheReaderMessage) {
  const auto without = [](const std::string& key) {
    Json n = note("s", "2");
    n.erase(key);
    return n;
  };
  const auto with = [](const std::string& key, Json value) {
    Json n = note("s", "2");
    n[key] = std::move(value);
    return n;
  };
  struct Case {
    Json server_notes;
    std::string description;
  };
  // The message names the first fault met while reading. One bad element refuses the whole list:
  // in the "oops" case the valid note before it is not merged either.
  const std::vector<Case> cases = {
      {Json::object(), "invalid type: map, expected a sequence"},
      {nullptr, "invalid type: null, expected a sequence"},
      {Json::array({without("is_deleted")}), "missing field `is_deleted`"},
      {Json::array({without("updated_at")}), "missing field `updated_at`"},
      {Json::array({without("id")}), "missing field `id`"},
      {Json::array({with("title", nullptr)}), "invalid type: null, expected a string"},
      {Json::array({with("is_pinned", nullptr)}), "invalid type: null, expected a boolean"},
      {Json::array({with("is_deleted", "false")}), "invalid type: string \"false\", expected a boolean"},
      {Json::array({with("image_url", 5)}), "invalid type: integer `5`, expected a string"},
      {Json::array({note("ok", "1"), "oops"}), "invalid type: string \"oops\", expected struct Note"},
      // A wrong value is met before the missing key is noticed.
      {Json::array({Json{{"id", 7}}}), "invalid type: integer `7`, expected a string"},
  };
  // The stored stamp "1" is older than the server's "2", so a record that slipped through would
  // win and change the file.
  store(Json::array({note("s", "1")}));
  const std::string before = read_file(notes_path());
  for (const auto& c : cases) {
    EXPECT_EQ(fails("merge_server_notes", {{"serverNotes", c.server_notes}}),
              "invalid args `serverNotes` for command `merge_server_notes`: " + c.description)
        << c.server_notes.dump();
  }
  // A missing argument has its own text, and so does a wrong cloudFirst even when the notes
  // themselves are valid.
  EXPECT_EQ(fails("merge_server_notes", Json::object()),
            "invalid args `serverNotes` for command `merge_server_notes`: command merge_server_notes missing required "
            "key serverNotes");
  EXPECT_EQ(fails("merge_server_notes", {{"serverNotes", Json::array()}, {"cloudFirst", "yes"}}),
            "invalid args `cloudFirst` for command `merge_server_notes`: invalid type: string \"yes\", expected a "
            "boolean");
  EXPECT_EQ(read_file(notes_path()), before);

  // Null images and a missing pin are fine.
  Json lenient = without("is_pinned");
  // With the pin and the image address gone, the record still decodes to the same note as the full
  // one, because both fall back to their defaults.
  lenient.erase("image_url");
  const Json merged = ok("merge_server_notes", {{"serverNotes", Json::array({lenient})}});
  EXPECT_EQ(merged, Json::array({note("s", "2")}));
}

TEST(NoteFromJsonTest, DecodesTheRecordAndIgnoresUnknownKeys) {
  Json json = note("a", "u");
  json["image_url"] = "https://i";
  // An unknown key with a value of a type no field has; the decoder must skip it and not trip over
  // it.
  json["zzz"] = Json::array();
  const auto decoded = note_from_json(json);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->image_url, "https://i");
  EXPECT_FALSE(decoded->image_local_path.has_value());
  // The encoder writes known fields only, so the extra key has to go before the round trip can be
  // compared.
  json.erase("zzz");
  EXPECT_EQ(Json::parse(encode_note_compact(ref_of(*decoded))), json);
}

// ---- Notes file: format and reading ----------------------------------------------------------

TEST_F(StoreTest, TheFileIsWrittenInTheFixedPrettyFormat) {
  write_file(notes_path(), read_file(test_data("format_input.json")));
  // Merging an empty list changes no note but still writes the file, which makes it a way to run
  // any input through the writer.
  ok("merge_server_notes", {{"serverNotes", Json::array()}});
  EXPECT_EQ(read_file(notes_path()), read_file(test_data("format_expected.json")));
}

TEST_F(StoreTest, GetNotesAnswersCompactJsonOfVisibleNotes) {
  write_file(notes_path(), read_file(test_data("format_input.json")));
  const CommandResult result = call("get_notes");
  ASSERT_TRUE(result.ok()) << result.text();
  const Json expected = Json::parse(read_file(test_data("format_expected.json")));
  // Only the first record of the expected file is answered.
  EXPECT_EQ(result.value(), Json::array({expected[0]}));
  // Checks the raw text as well as the value, because extra blanks or line breaks would vanish in
  // parsing.
  EXPECT_EQ(result.text(), Json::array({expected[0]}).dump());
}

TEST_F(StoreTest, FilesThatDoNotDecodeReadAsEmpty) {
  const auto without = [](const std::string& key) {
    Json n = note("a", "1");
    n.erase(key);
    return n;
  };
  Json null_title = note("a", "1");
  null_title["title"] = nullptr;
  std::string invalid_utf8_id = Json::array({note("@@", "1")}).dump();
  // The bad byte is put in after dumping, since the JSON library refuses to dump text that is not
  // UTF-8. Two marker characters are replaced by one byte that cannot occur in UTF-8.
  invalid_utf8_id.replace(invalid_utf8_id.find("@@"), 2, "\xff");
  // One faulty record or stray byte makes the whole file read as empty; the valid notes beside it
  // are not answered on their own. The list includes a repeated key, text after the closing
  // bracket, and a file with no bytes at all.
  const std::vector<std::string> bad = {
      "",
      "{}",
      "[",
      "[] []",
      Json::array({note("a", "1"), without("is_deleted")}).dump(),
      Json::array({null_title}).dump(),
      Json::array({"a"}).dump(),
      "[{\"id\":\"a\",\"id\":\"b\",\"title\":\"\",\"content\":\"\",\"note_type\":\"\",\"is_deleted\":false,"
      "\"created_at\":\"\",\"updated_at\":\"\"}]",
      invalid_utf8_id,
      "[" + Json(note("a", "1")).dump() + "]" + std::string("\xff"),
  };
  for (const auto& bytes : bad) {
    write_file(notes_path(), bytes);
    EXPECT_EQ(ok("get_notes"), Json::array()) << bytes;
  }
}

TEST_F(StoreTest, OptionalKeysMayBeMissingOrNullInTheFile) {
  Json bare = note("a", "1");
  bare.erase("is_pinned");
  bare.erase("image_url");
  bare.erase("image_local_path");
  Json nulls = note("b", "1");
  store(Json::array({bare, nulls}));
  // Both forms answer alike: the bare note comes back with null images and a false pin, as if
  // those keys had been written out.
  EXPECT_EQ(ok("get_notes"), Json::array({note("a", "1"), nulls}));
}

TEST_F(StoreTest, AByteOrderMarkIsSkipped) {
  // The mark is the three bytes EF BB BF. Left in place it would stand before the opening bracket.
  write_file(notes_path(), "\xEF\xBB\xBF" + Json::array({note("a", "1")}).dump(2));
  EXPECT_EQ(ids_of(ok("get_notes")), std::vector<std::string>{"a"});
  // The update finds the note, so the marked file was decoded and not treated as broken.
  ok("update_note", {{"id", "a"}, {"title", "t2"}, {"content", ""}});
  // Written back without the mark, and nothing was kept aside.
  EXPECT_EQ(read_file(notes_path()).substr(0, 1), "[");
  EXPECT_TRUE(files_starting("notes_guest.json.corrupt").empty());
}

// ---- Notes file: never destroyed -------------------------------------------------------------

TEST_F(StoreTest, AnUndecodableFileIsKeptAsideBeforeItIsReplaced) {
  // Cut off in the middle of a record, as a torn write would leave it.
  const std::string first = "[{\"id\": \"a\", \"title\": \"lost?\"";
  write_file(notes_path(), first);
  EXPECT_EQ(ok("get_notes"), Json::array());
  EXPECT_EQ(read_file(notes_path()), first);  // reading changes nothing
  EXPECT_TRUE(files_starting("notes_guest.json.corrupt-").empty());

  const Json created = ok("create_note", {{"title", "new"}, {"content", ""}});
  // The new list holds the new note alone: nothing is salvaged from the broken text, which is why
  // the copy kept aside has to be exact.
  EXPECT_EQ(stored(), Json::array({created}));
  auto kept = files_starting("notes_guest.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), first);

  // The next change over a good file keeps nothing more.
  ok("update_note", {{"id", created["id"]}, {"title", "x"}, {"content", ""}});
  EXPECT_EQ(files_starting("notes_guest.json.corrupt-").size(), 1u);

  // A second broken file, even within the same second, never replaces the first copy.
  const std::string second = "not json at all";
  // The copy made a moment ago may bear the same time. The second copy therefore needs a name of
  // its own, and both texts must be found afterwards.
  write_file(notes_path(), second);
  ok("merge_server_notes", {{"serverNotes", Json::array()}});
  EXPECT_EQ(read_file(notes_path()), "[]");
  kept = files_starting("notes_guest.json.corrupt-");
  ASSERT_EQ(kept.size(), 2u);
  // Gathered in a set because the order in which the two copies are listed is not fixed.
  std::set<std::string> contents = {read_file(kept[0]), read_file(kept[1])};
  EXPECT_EQ(contents, (std::set<std::string>{first, second}));
}

TEST_F(StoreTest, AnUnreadableFileIsMovedAsideBeforeItIsReplaced) {
  // A folder where the file should be cannot be read as a file.
  fs::create_directories(notes_path());
  // A file inside the folder shows that the folder was moved as a whole, with its contents.
  write_file(notes_path() / "inside.txt", "keep me");
  EXPECT_EQ(ok("get_notes"), Json::array());
  const Json created = ok("create_note", {{"title", "t"}, {"content", ""}});
  EXPECT_EQ(stored(), Json::array({created}));
  const auto kept = files_starting("notes_guest.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0] / "inside.txt"), "keep me");
}

TEST_F(StoreTest, AFailedWriteAnswersAnErrorAndLeavesTheOldFile) {
  store(Json::array({note("a", "1")}));
  const std::string before = read_file(notes_path());
  // At 8 KiB this is well over the 1 KiB of headroom allowed below, so both writes must hit the
  // limit.
  const std::string big(8 * 1024, 'x');
  {
    // A disk that fills up in the middle of the write.
    testing::FileSizeLimit full_disk(before.size() + 1024);
    EXPECT_EQ(fails("update_note", {{"id", "a"}, {"title", "t"}, {"content", big}}),
              "Failed to write notes file: File too large (os error 27)");
    // A create fails with the same text as an update, and a second failure in a row changes
    // nothing about the first.
    EXPECT_EQ(fails("create_note", {{"title", "t"}, {"content", big}}),
              "Failed to write notes file: File too large (os error 27)");
  }
  EXPECT_EQ(read_file(notes_path()), before);
  // No fragment of the failed writes is left beside the file (the history of the edit's note is
  // its own folder).
  const std::vector<std::string> expected = {"notes_guest.history", "notes_guest.json"};
  EXPECT_EQ(testing::names_in(app_dir()), expected);
  // With the limit lifted the same create succeeds, so the failures left nothing behind that
  // blocks later saves. Two notes in the file means neither failed create was added late.
  ok("create_note", {{"title", "t"}, {"content", big}});
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(testing::names_in(app_dir()), expected);
}

TEST_F(StoreTest, KillingTheProcessInTheMiddleOfSavesNeverTearsOrLosesTheFile) {
  constexpr int kNotes = 1000;
  constexpr int kKills = 25;
  Json notes = Json::array();
  for (int i = 0; i < kNotes; ++i) notes.push_back(note("n" + std::to_string(i), "2025-01-01T00:00:00+00:00"));
  store(notes);
  // Seeded differently on each run, so the kills fall at other moments every time. A failure may
  // therefore not repeat on the next run.
  std::mt19937 random{std::random_device{}()};
  for (int kill = 0; kill < kKills; ++kill) {
    // The child gets its own copy of the dispatcher and saves to the same folder. Its loop has no
    // exit, so it does not return into the test framework.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves without end, each of a different length, until killed.
      for (long i = 0;; ++i) {
        // Walks through all the notes in turn, with contents from 0 to 3999 bytes. The changing
        // length would make an overwrite in place leave visible remains.
        dispatcher_.call("update_note", {{"id", "n" + std::to_string(i % kNotes)},
                                         {"title", "t" + std::to_string(i)},
                                         {"content", std::string(static_cast<std::size_t>(i % 4000), 'c')}});
      }
    }
    // Waits 5 to 64 ms, long enough for the child to be busy saving and varied enough to hit
    // different steps of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so no writer is left when the file is read. It also
    // keeps ended children from piling up over the 25 rounds.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Whole and complete, whenever the kill came.
    const Json now = Json::parse(read_file(notes_path()), nullptr, false);
    ASSERT_TRUE(now.is_array()) << "torn by kill " << kill;
    // Checks the count as well, because a well-formed but shorter list would pass the test for
    // whole JSON.
    ASSERT_EQ(now.size(), static_cast<std::size_t>(kNotes)) << "notes lost by kill " << kill;
  }
  EXPECT_TRUE(files_starting("notes_guest.json.corrupt").empty());
  // The history the saves kept before writing: every line whole but a last one a kill cut short.
  for (const std::string& name : testing::names_in(app_dir() / "notes_guest.history")) {
    std::string text = read_file(app_dir() / "notes_guest.history" / name);
    // Drops everything after the last line break. If there is none, find_last_of gives npos,
    // adding 1 wraps to 0 and the whole text goes: a single unfinished line is then not checked.
    text.erase(text.find_last_of('\n') + 1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      ASSERT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << name << ": " << line.substr(0, 80);
  }
  // The next save clears away any temporary file a kill left behind.
  ok("update_note", {{"id", "n0"}, {"title", "after"}, {"content", ""}});
  EXPECT_EQ(testing::names_in(app_dir()), (std::vector<std::string>{"notes_guest.history", "notes_guest.json"}));
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kNotes));
}

TEST_F(StoreTest, TheNotesFileIsNeverWrittenThroughALinkAndStaleTemporariesGo) {
  store(Json::array({note("a", "1")}));
  // Lies outside the app data folder and must keep its text whatever happens to the links that
  // point at it.
  const fs::path victim = temp_.path() / "victim.txt";
  write_file(victim, "precious");
  // Links where temporary files go: the fixed name of old and a name of the current form.
  fs::create_symlink(victim, app_dir() / "notes_guest.json.tmp");
  // Opening either link for writing would follow it and overwrite the victim. Clearing them away
  // has to remove the link itself and leave its target alone.
  fs::create_symlink(victim, app_dir() / "notes_guest.json.tmp-0123456789abcdef");
  // A temporary a crash left behind, and names that only look alike.
  write_file(app_dir() / "notes_guest.json.tmp-aaaaaaaaaaaaaaaa", "[half");
  // Not a temporary name of this file: the ending has a different form from the sixteen characters
  // of the others, so it must stay.
  write_file(app_dir() / "notes_guest.json.tmp-short", "keep");
  write_file(app_dir() / "notes_other.json.tmp-bbbbbbbbbbbbbbbb", "another file's");
  // The name fits the form but it is a folder, which is left alone.
  fs::create_directories(app_dir() / "notes_guest.json.tmp-cccccccccccccccc");

  const Json created = ok("create_note", {{"title", "t"}, {"content", "c"}});
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(notes_path()));
  EXPECT_EQ(stored(), Json::array({note("a", "1"), created}));
  // Gone are both links and the half-written temporary. The file with the short ending, the other
  // notes file's temporary and the folder remain.
  EXPECT_EQ(testing::names_in(app_dir()),
            (std::vector<std::string>{"notes_guest.json", "notes_guest.json.tmp-cccccccccccccccc",
                                      "notes_guest.json.tmp-short", "notes_other.json.tmp-bbbbbbbbbbbbbbbb"}));
}

TEST_F(StoreTest, ANonRegularFileAtTheNotesPathIsNeverWaitedOn) {
  // Run first so that the app data folder exists; mkfifo does not create missing folders.
  ok("get_app_data_path");
  ASSERT_EQ(::mkfifo(notes_path().c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes. The call runs on a thread of
  // its own so that the test can time it instead of hanging with it.
  auto answer = std::async(std::launch::async, [this] { return call("get_notes"); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the stuck reader go before failing.
    ::close(::open(notes_path().c_str(), O_RDWR | O_NONBLOCK));
    // The future's destructor waits for its thread, so the reader has to be released before the
    // test can return with a failure.
    answer.wait();
    FAIL() << "get_notes waited on a FIFO";
  }
  const CommandResult listed = answer.get();
  ASSERT_TRUE(listed.ok()) << listed.text();
  EXPECT_EQ(listed.value(), Json::array());

  // Treated like an unreadable file: kept aside, then replaced by a regular one.
  const Json created = ok("create_note", {{"title", "t"}, {"content", ""}});
  EXPECT_EQ(stored(), Json::array({created}));
  const auto kept = files_starting("notes_guest.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  // Still a FIFO, so it was moved under the new name and not copied by reading it.
  EXPECT_TRUE(fs::is_fifo(kept[0]));
}
TEST_F(StoreTest, AnAppDataDirThatCannotBeMadeIsReported) {
  // A file where a parent folder should be.
  write_file(app_dir().parent_path(), "not a folder");
  // Reading reports the fault too. It does not answer an empty list, as it does for a notes file
  // that cannot be read.
  EXPECT_EQ(fails("get_notes"), "Failed to create app data dir");
  EXPECT_EQ(fails("create_note", {{"title", "t"}, {"content", "c"}}), "Failed to create app data dir");
  EXPECT_EQ(fails("set_active_user", {{"userId", "bob"}}), "Failed to create app data dir");
  // An empty path gives a different message from a folder that cannot be made.
  env_.app_data_dir.clear();
  EXPECT_EQ(fails("get_notes"), "Failed to get app data dir");
}

// ---- Active user -----------------------------------------------------------------------------

TEST_F(StoreTest, TheCurrentUserFileNamesTheNotesFile) {
  struct Case {
    // No file and an empty file differ: the first means the guest, the second a user with an empty
    // name, whose file is "notes_.json".
    std::optional<std::string> file;  // nullopt: no current-user file
    std::string notes_file;
  };
  // White space is trimmed at both ends, then each character that is neither a letter nor a number
  // becomes one underscore. The replacement goes by character and not by byte: the emoji takes
  // four bytes in UTF-8 but leaves a single "_".
  const std::vector<Case> cases = {
      {std::nullopt, "notes_guest.json"},
      {"  alice\r\n", "notes_alice.json"},
      {"   ", "notes_.json"},
      {"", "notes_.json"},
      {"\xff\xfe"
       "bob",
       "notes_guest.json"},                         // not UTF-8
      {"\u3000bob\u00a0\u2029", "notes_bob.json"},  // Unicode white space is trimmed
      {"a b.c-d/e\\f:g", "notes_a_b_c_d_e_f_g.json"},
      {"Trần Thị B", "notes_Trần_Thị_B.json"},
      {"Nguyễn Văn A", "notes_Nguyễn_Văn_A.json"},
      // A letter with a separate combining accent: the accent is not alphabetic.
      {"Ne\u0301", "notes_Ne_.json"},
      // Digits and numbers of other scripts (Nd, Nl, No) stay.
      {"\u0663\u096A\u216B\u00B2\u00BD", "notes_\u0663\u096A\u216B\u00B2\u00BD.json"},
      {"x\U0001F600y", "notes_x_y.json"},
  };
  for (const auto& c : cases) {
    // Removed in each round, so the case without a file does not find the name of an earlier one.
    fs::remove(app_dir() / "current_user.txt");
    if (c.file) write_file(app_dir() / "current_user.txt", *c.file);
    const Json created = ok("create_note", {{"title", "t"}, {"content", ""}});
    // Built from UTF-8 code units, so the Vietnamese names do not depend on the locale of the
    // machine.
    const fs::path expected = app_dir() / fs::path(std::u8string(c.notes_file.begin(), c.notes_file.end()));
    ASSERT_TRUE(fs::exists(expected)) << c.notes_file;
    EXPECT_EQ(Json::parse(read_file(expected)).back(), created) << c.notes_file;
    // Two cases lead to "notes_.json" and two to "notes_guest.json". A file left over from the
    // first would let the second pass the check for existence without having written it.
    fs::remove(expected);
  }
}

TEST_F(StoreTest, SetActiveUserSwitchesTheNotesFile) {
  const Json guest_note = ok("create_note", {{"title", "guest"}, {"content", ""}});
  const std::string guest_file = read_file(notes_path());

  // The stored name is trimmed but keeps its inner blank; only the notes file's name has the blank
  // turned into an underscore.
  EXPECT_TRUE(ok("set_active_user", {{"userId", " user 42\n"}}).is_null());
  EXPECT_EQ(read_file(app_dir() / "current_user.txt"), "user 42");
  // A new user starts with no notes and no file until the first change.
  EXPECT_EQ(ok("get_notes"), Json::array());
  EXPECT_FALSE(fs::exists(notes_path("notes_user_42.json")));
  const Json user_note = ok("create_note", {{"title", "mine"}, {"content", ""}});
  EXPECT_EQ(stored("notes_user_42.json"), Json::array({user_note}));
  // Compares bytes, so the other user's note has neither been added to the guest's file nor caused
  // a rewrite of it.
  EXPECT_EQ(read_file(notes_path()), guest_file);

  ok("set_active_user", {{"userId", "Nguyễn Văn A"}});
  EXPECT_EQ(read_file(app_dir() / "current_user.txt"), "Nguyễn Văn A");
  ok("create_note", {{"title", "x"}, {"content", ""}});
  EXPECT_TRUE(fs::exists(app_dir() / fs::path(u8"notes_Nguyễn_Văn_A.json")));

  // A name of blanks is accepted and stored as empty. It selects "notes_.json" and does not fall
  // back to the guest.
  ok("set_active_user", {{"userId", "  "}});
  EXPECT_EQ(read_file(app_dir() / "current_user.txt"), "");
  ok("create_note", {{"title", "x"}, {"content", ""}});
  EXPECT_TRUE(fs::exists(notes_path("notes_.json")));

  // Going back by name reaches the same file that served before any user was set, with its note
  // intact.
  ok("set_active_user", {{"userId", "guest"}});
  EXPECT_EQ(ok("get_notes"), Json::array({guest_note}));
}

TEST_F(StoreTest, AUserWhoseNotesFileNameIsTooLongIsRefusedWithTheSystemText) {
  const std::string too_long = "File name too long (os error 36)";
  ok("set_active_user", {{"userId", "bob"}});
  // "notes_" + key + ".json", and room for the longest name kept aside beside it.
  const std::size_t longest_key = max_file_name_bytes(app_dir()) - 6 - 5 - 29;
  // The letter used below takes three bytes in UTF-8. Of 215 bytes, 71 letters fill 213 and fit,
  // while 72 would need 216 and are refused.
  const int longest_letters = static_cast<int>(longest_key / 3);
  struct Case {
    std::string user;
    bool fits;
  };
  const std::vector<Case> cases = {
      {std::string(longest_key, 'a'), true},
      {std::string(longest_key + 1, 'a'), false},
      {std::string(300, 'u'), false},
      // Bytes count, not characters.
      {repeat_text("\u1EBF", longest_letters), true},
      {repeat_text("\u1EBF", longest_letters + 1), false},
  };
  for (const auto& c : cases) {
    // Starts each case from a known user, so a refused name can be shown to have left "bob" in
    // place.
    ok("set_active_user", {{"userId", "bob"}});
    if (c.fits) {
      EXPECT_TRUE(ok("set_active_user", {{"userId", c.user}}).is_null()) << c.user.size();
      EXPECT_EQ(read_file(app_dir() / "current_user.txt"), c.user);
      // Accepting the name is not enough: a note must really be written under the longest name
      // allowed.
      ok("create_note", {{"title", "t"}, {"content", ""}});
    } else {
      EXPECT_EQ(fails("set_active_user", {{"userId", c.user}}), too_long) << c.user.size();
      EXPECT_EQ(read_file(app_dir() / "current_user.txt"), "bob");
    }
  }

  // A current-user file written before the check: every write says why it fails, at once.
  write_file(app_dir() / "current_user.txt", std::string(300, 'u'));
  EXPECT_EQ(ok("get_notes"), Json::array());
  EXPECT_EQ(fails("create_note", {{"title", "t"}, {"content", ""}}), "Failed to write notes file: " + too_long);
  EXPECT_TRUE(files_starting("notes_uuu").empty());
}

TEST_F(StoreTest, SetActiveUserAnswersTheSystemTextWhenTheWriteFails) {
  // A folder in place of the file makes the write fail whatever rights the test runs with.
  fs::create_directories(app_dir() / "current_user.txt");
  EXPECT_EQ(fails("set_active_user", {{"userId", "bob"}}), "Is a directory (os error 21)");
  // The folder was not removed to make room, unlike one at the notes path, which is moved aside.
  EXPECT_TRUE(fs::is_directory(app_dir() / "current_user.txt"));
}

}  // namespace
}  // namespace tovalnex
