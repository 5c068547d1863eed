/*
 * Runs post_sync_message and sync_notes against a loopback server that plays the cloud. A test
 * puts notes into the guest file, scripts what /api/v1/notes answers, runs a command, and then
 * reads the request the server recorded, the command's answer or the notes left on disk. The first
 * fixture pins down the shape of one message and its errors. The second follows whole runs, where
 * the core remembers between calls what the server holds, so the order of runs within a test
 * matters. An answer has to be scripted before the run that needs it, and it stays in force until
 * another replaces it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/app/all_commands.hpp"
#include "core/commands/store/stamp.hpp"
#include "tests/unit/support/core_fixture.hpp"
#include "tests/unit/support/loopback_server.hpp"

namespace tovalnex {
namespace {

using testing::CoreTest;
using testing::LoopbackServer;
using testing::stored_note;

class SyncMessageTest : public CoreTest {
 protected:
  SyncMessageTest() {
    env_.api_base = server_.url("/api");
    // The token is a function, so a test can swap it after construction and the next command sees
    // the change.
    env_.session_token = [] { return std::optional<std::string>("tok-1"); };
    server_.answer("/api/v1/notes", {200, R"({"success":true,"pulled":[],"server_time":"2026-01-02 03:04:05"})"});
  }

  // Writes the file directly instead of going through the commands, which lets a test store values
  // such as an unreadable date.
  void seed(const Json& notes) { testing::write_file(app_dir() / "notes_guest.json", notes.dump(2)); }

  // Goes through only_request, so it suits tests that send a single message; the run tests below
  // look at the latest of several.
  Json posted() { return Json::parse(server_.only_request().body); }

  LoopbackServer server_;
};

TEST_F(SyncMessageTest, EveryVisibleNoteTravelsAsALocalEntry) {
  Json odd = stored_note("b", "", "not a date");
  // The pin and the local image path are set here so that their absence from the message, checked
  // at the end, means something.
  odd["content"] = "";
  odd["note_type"] = "";
  odd["image_url"] = "";
  odd["image_local_path"] = "/home/u/img.png";
  odd["is_pinned"] = true;
  Json with_image = stored_note("c", "Ảnh \"1\"", "2025-06-01T10:20:30.456+00:00");
  with_image["image_url"] = "https://cdn/x.png";
  with_image["note_type"] = "image";
  Json gone = stored_note("d");
  gone["is_deleted"] = true;
  seed(Json::array({stored_note("a", "Một", "2025-03-04T05:06:07.250+00:00"), odd, with_image, gone}));

  // The message carries whole seconds: sent at 10:00:00.7 it says 10:00:00, which would fall
  // before an unrounded start time. Hence the lower bound is rounded down and the upper one up.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_EQ(ok("post_sync_message", {{"lastSyncAt", "2025-01-01 00:00:00"}}),
            Json::parse(R"({"success":true,"pulled":[],"server_time":"2026-01-02 03:04:05"})"));
  const auto after = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());

  const Json body = posted();
  EXPECT_EQ(body["action"], "sync");
  EXPECT_EQ(body["last_sync_at"], "2025-01-01 00:00:00");
  EXPECT_EQ(body["product_code"], "TOVALNEX");
  EXPECT_EQ(body["session_token"], "tok-1");
  const Json& entries = body["local_notes"];
  ASSERT_EQ(entries.size(), 3u);  // the tombstone stays home
  // Whole objects are compared, so an extra field fails as surely as a missing one. The stamp
  // loses its fraction and its offset: 05:06:07.250+00:00 travels as 05:06:07.
  EXPECT_EQ(entries[0], Json::parse(R"({"client_id":"a","title":"Một","content":"<p>Một</p>","note_type":"text",
                                       "image_url":null,"updated_at":"2025-03-04 05:06:07","is_deleted":0})"));
  EXPECT_EQ(entries[2], Json::parse(R"({"client_id":"c","title":"Ảnh \"1\"","content":"<p>Ảnh \"1\"</p>",
                                       "note_type":"image","image_url":"https://cdn/x.png",
                                       "updated_at":"2025-06-01 10:20:30","is_deleted":0})"));
  // Empty fields take their defaults; an unreadable stamp is sent as the time of sending.
  const Json& b = entries[1];
  EXPECT_EQ(b["title"], "");
  EXPECT_EQ(b["content"], "");
  EXPECT_EQ(b["note_type"], "text");
  EXPECT_TRUE(b["image_url"].is_null());
  EXPECT_FALSE(b.contains("is_pinned") || b.contains("created_at") || b.contains("image_local_path"));
  // The stamp on the wire names no zone; the Z marks it as UTC so that it can be compared with the
  // system clock.
  const auto sent_at = parse_timestamp(b["updated_at"].get<std::string>() + "Z");
  ASSERT_TRUE(sent_at.has_value());
  EXPECT_GE(*sent_at, before);
  EXPECT_LE(*sent_at, after);
}

// Nothing is seeded. The list is then sent as an empty array, while a missing token drops the
// session_token key altogether instead of sending null.
TEST_F(SyncMessageTest, WithoutNotesOrTokenTheMessageIsStillWhole) {
  env_.session_token = [] { return std::optional<std::string>(); };
  ok("post_sync_message", {{"lastSyncAt", "1970-01-01 00:00:00"}});
  EXPECT_EQ(posted(), Json::parse(R"({"action":"sync","local_notes":[],"last_sync_at":"1970-01-01 00:00:00",
                                      "product_code":"TOVALNEX"})"));
}

// A 200 with success false is still an answer and is handed on whole. Another status is a failure,
// worded by the body's message if there is one and by the status number if the body is plain text.
TEST_F(SyncMessageTest, AnswersAndFailuresAreThoseOfTheCloudRequest) {
  seed(Json::array({stored_note("a")}));
  server_.answer("/api/v1/notes", {200, R"({"success":false,"message":"Hết hạn"})"});
  EXPECT_EQ(ok("post_sync_message", {{"lastSyncAt", "x"}}), Json::parse(R"({"success":false,"message":"Hết hạn"})"));
  server_.answer("/api/v1/notes", {401, R"({"message":"Phiên không hợp lệ"})"});
  EXPECT_EQ(fails("post_sync_message", {{"lastSyncAt", "x"}}), "Phiên không hợp lệ");
  server_.answer("/api/v1/notes", {500, "oops", "text/plain"});
  EXPECT_EQ(fails("post_sync_message", {{"lastSyncAt", "x"}}), "Kết nối bị can thiệp (Unhandled HTTP Status: 500)");
  const testing::ClosedPort closed;
  env_.api_base = closed.url("/api");
  // Only the prefix is compared, because what follows it depends on the system.
  EXPECT_EQ(fails("post_sync_message", {{"lastSyncAt", "x"}}).rfind("Network error: ", 0), 0u);
  // The address still names the closed port, so this error shows that the arguments are checked
  // before the network is reported on.
  EXPECT_EQ(fails("post_sync_message", Json::object()),
            "invalid args `lastSyncAt` for command `post_sync_message`: command post_sync_message missing required key "
            "lastSyncAt");
}

}  // namespace
}  // namespace tovalnex

namespace tovalnex {
namespace {

using testing::CoreTest;
using testing::LoopbackServer;
using testing::stored_note;

// A whole run in one command, against a stand-in that answers each message as scripted.
class SyncRunTest : public CoreTest {
 protected:
  SyncRunTest() {
    env_.api_base = server_.url("/api");
    Json notes = Json::array();
    // Each local note is dated 10:00 UTC on 1 March; the pulled stamps in the merge test are
    // chosen around that moment.
    for (const char* id : {"a", "b", "c"}) notes.push_back(stored_note(id, id, "2026-03-01T10:00:00+00:00"));
    testing::write_file(app_dir() / "notes_guest.json", notes.dump(2));
  }

  void answer(const Json& body, int status = 200) { server_.answer("/api/v1/notes", {status, body.dump()}); }

  // The ids the last message carried.
  std::vector<std::string> sent() {
    const auto requests = server_.requests();
    const Json message = Json::parse(requests.back().body);
    std::vector<std::string> ids;
    for (const Json& entry : message["local_notes"]) ids.push_back(entry["client_id"]);
    // Sorted because the tests ask which notes travelled, not in what order.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // lastSyncAt is the same for every run, so a difference in what travels comes from what the core
  // remembers, not from this argument.
  Json run() { return ok("sync_notes", {{"lastSyncAt", "2026-01-01 00:00:00"}}); }

  LoopbackServer server_;
};

using Ids = std::vector<std::string>;

TEST_F(SyncRunTest, OnlyChangedNotesTravelToAServerThatTakesThem) {
  const Json partial = {
      {"success", true}, {"pulled", Json::array()}, {"server_time", "2026-03-02 00:00:00"}, {"partial", true}};
  answer(partial);
  const Json first = run();
  EXPECT_EQ(sent(), (Ids{"a", "b", "c"}));
  // The server's partial says that it accepts partial messages; the one in the command's answer
  // says whether this message was one. Nothing was known yet, so everything went.
  EXPECT_EQ(first["partial"], false);
  EXPECT_EQ(first["sent"], 3);
  run();
  // An empty message was really posted: had the run sent nothing, the last request would still be
  // the first one, with its three ids.
  EXPECT_EQ(sent(), Ids{});

  ok("update_note", {{"id", "b"}, {"title", "b2"}, {"content", "x"}});
  const Json after_edit = run();
  EXPECT_EQ(sent(), Ids{"b"});
  EXPECT_EQ(after_edit["partial"], true);

  // A failed run forgets what the server holds: everything goes again.
  answer(Json::object(), 500);
  EXPECT_FALSE(call("sync_notes", {{"lastSyncAt", "x"}}).ok());
  answer(partial);
  run();
  EXPECT_EQ(sent(), (Ids{"a", "b", "c"}));
  // So does an answer without success, and a change of server.
  answer({{"success", false}, {"message", "bận"}});
  EXPECT_EQ(run(), Json::parse(R"({"success":false,"message":"bận"})"));
  answer(partial);
  run();
  EXPECT_EQ(sent(), (Ids{"a", "b", "c"}));
  // Brings the memory back to a server that holds everything, so the three notes sent next can
  // only come from the change of address.
  run();
  EXPECT_EQ(sent(), Ids{});
  LoopbackServer other;
  other.answer("/api/v1/notes", {200, partial.dump()});
  env_.api_base = other.url("/api");
  run();
  EXPECT_EQ(Json::parse(other.only_request().body)["local_notes"].size(), 3u);

  // A server that does not say it takes partial messages gets every note, every time.
  env_.api_base = server_.url("/api");
  answer({{"success", true}, {"pulled", Json::array()}, {"server_time", "2026-03-02 00:00:00"}});
  // This run sends everything anyway because the address changed back; the second run is the one
  // that proves the point.
  run();
  run();
  EXPECT_EQ(sent(), (Ids{"a", "b", "c"}));
}

TEST_F(SyncRunTest, PulledNotesAreMergedInTheCoreAndOnlyWhatChangedIsAnswered) {
  // Against local notes of 10:00, a is newer and taken, b is older and loses, c is a newer
  // deletion and d is unknown here. The last entry has no client_id and is passed over.
  answer({{"success", true}, {"server_time", "2026-03-02 00:00:00"}, {"partial", true}, {"pulled", Json::parse(R"([
             {"client_id": "a", "title": "A mới", "content": "<p>mới</p>", "updated_at": "2026-03-01 18:00:00"},
             {"client_id": "b", "title": "B cũ", "content": "<p>cũ</p>", "updated_at": "2026-02-01 00:00:00"},
             {"client_id": "c", "title": "", "content": "", "updated_at": "2026-03-01 19:00:00", "is_deleted": 1},
             {"client_id": "d", "title": "D", "content": "<p>dê</p>", "updated_at": "2026-03-01T20:00:00+07:00"},
             {"title": "no id"}
           ])")}});
  const Json answer = run();
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["server_time"], "2026-03-02 00:00:00");
  // Counts the four entries with an id, including b, whose local version was kept.
  EXPECT_EQ(answer["merged"], 4);
  // A later time of the same day wins over the local one; an older one does not.
  ASSERT_EQ(answer["changed"].size(), 2u);
  // The stamps must be compared as times. As text, "2026-03-01 18:00:00" sorts before
  // "2026-03-01T10:00:00", since a space comes before T, and the newer note would lose.
  EXPECT_EQ(answer["changed"][0]["title"], "A mới");
  EXPECT_EQ(answer["changed"][0]["updated_at"], "2026-03-01T18:00:00+00:00");
  EXPECT_EQ(answer["changed"][0]["preview"], "mới");
  EXPECT_FALSE(answer["changed"][0].contains("content"));
  EXPECT_EQ(answer["changed"][1]["id"], "d");
  // 20:00 at +07:00 is 13:00 UTC; stamps are stored in UTC whatever offset they arrive with.
  EXPECT_EQ(answer["changed"][1]["updated_at"], "2026-03-01T13:00:00+00:00");
  EXPECT_EQ(answer["removed"], Json::array({"c"}));

  const Json stored = Json::parse(testing::read_file(app_dir() / "notes_guest.json"));
  // Three local notes plus d: the deleted c stays in the file as a tombstone.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0]["title"], "A mới");
  EXPECT_EQ(stored[1]["title"], "b");
  EXPECT_EQ(stored[2]["is_deleted"], true);
  // What came from the server is not sent back as a change of this device; b, kept, was sent.
  run();
  EXPECT_EQ(sent(), Ids{});
}

TEST_F(SyncRunTest, WhatComesBackForAnotherUserIsNotMergedIntoTheNewOne) {
  // The active user changes while the message is on its way.
  testing::ScriptedAnswer slow{200, R"({"success":true,"server_time":"2026-03-02 00:00:00","pulled":[
    {"client_id":"x","title":"of the first user","content":"","updated_at":"2026-03-01 18:00:00"}]})"};
  // Shared by the scripted answer, which waits on it, and the thread that opens it.
  const auto switched = std::make_shared<testing::Gate>();
  server_.answer("/api/v1/notes", slow.held_by(switched));
  // Once the message has arrived, before its answer leaves.
  std::thread switcher([this, switched] {
    if (server_.wait_for_requests(1)) testing::write_file(app_dir() / "current_user.txt", "bob");
    // Opened even if the wait gave up, as the command below would otherwise be left waiting for
    // its answer.
    switched->open();
  });
  // Blocks until the answer arrives, which is why the user is switched from another thread.
  const std::string error = fails("sync_notes", {{"lastSyncAt", "2026-01-01 00:00:00"}});
  switcher.join();
  EXPECT_EQ(error, "Người dùng đã đổi trong lúc đồng bộ: lần đồng bộ này bị bỏ qua");
  // The pulled note lands in neither user's file: none is created for bob, and the guest keeps the
  // three seeded notes.
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "notes_bob.json"));
  EXPECT_EQ(Json::parse(testing::read_file(app_dir() / "notes_guest.json")).size(), 3u);
}

}  // namespace
}  // namespace tovalnex
