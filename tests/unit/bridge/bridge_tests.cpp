#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/bridge/args.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/bridge/worker_pool.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

using testing::CoreTest;

TEST(CommandTableTest, HoldsExactlyTheAppCommandsWithTheirThreads) {
  CommandTable table;
  register_all_commands(table);
  const std::set<std::string> ui = {"get_notes", "create_note", "update_note", "delete_note", "set_active_user",
                                    "merge_server_notes", "save_image_file", "read_image_as_base64",
                                    "get_app_data_path", "export_note_to_txt", "exit_app", "window_minimize",
                                    "window_maximize", "window_close", "window_start_drag"};
  const std::set<std::string> worker = {"api_post_secure", "upload_image", "ai_fetch_post"};
  for (const auto& name : ui) {
    const Command* command = table.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->runs, Runs::ui) << name;
  }
  for (const auto& name : worker) {
    const Command* command = table.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->runs, Runs::worker) << name;
  }
}

TEST(CommandTableTest, RegisteringANameTwiceIsAnError) {
  CommandTable table;
  table.add("x", Runs::ui, [](CallContext&) { return CommandResult::null(); });
  EXPECT_THROW(table.add("x", Runs::ui, [](CallContext&) { return CommandResult::null(); }), std::logic_error);
}

class BridgeTest : public CoreTest {};

TEST_F(BridgeTest, UnknownAndForbiddenCommandsAreRejected) {
  EXPECT_EQ(fails("no_such_command"), "Command no_such_command not found");
  EXPECT_EQ(fails("plugin:clipboard-manager|read_text"),
            "Command plugin:clipboard-manager|read_text not allowed by ACL");
}

TEST_F(BridgeTest, MalformedArgumentsAreRejectedWithTheBridgeTexts) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"update_note", {{"title", "t"}, {"content", "c"}},
       "invalid args `id` for command `update_note`: command update_note missing required key id"},
      {"update_note", {{"id", 5}, {"title", "t"}, {"content", "c"}},
       "invalid args `id` for command `update_note`: invalid type: integer `5`, expected a string"},
      {"update_note", {{"id", nullptr}, {"title", "t"}, {"content", "c"}},
       "invalid args `id` for command `update_note`: invalid type: null, expected a string"},
      // The first argument that fails is reported; later ones are not looked at.
      {"update_note", {{"id", "a"}, {"title", true}},
       "invalid args `title` for command `update_note`: invalid type: boolean `true`, expected a string"},
      {"create_note", {{"title", "t"}, {"content", "c"}, {"isPinned", "yes"}},
       "invalid args `isPinned` for command `create_note`: invalid type: string \"yes\", expected a boolean"},
      {"create_note", {{"title", Json::array()}, {"content", "c"}},
       "invalid args `title` for command `create_note`: invalid type: sequence, expected a string"},
      {"create_note", {{"title", 1.5}, {"content", "c"}},
       "invalid args `title` for command `create_note`: invalid type: floating point `1.5`, expected a string"},
      {"delete_note", Json::object(), "invalid args `id` for command `delete_note`: command delete_note missing required key id"},
      {"set_active_user", {{"userId", Json::object()}},
       "invalid args `userId` for command `set_active_user`: invalid type: map, expected a string"},
      {"ai_fetch_post", {{"url", "http://127.0.0.1:9/"}, {"headers", {{"X-A", 1}}}, {"body", ""}},
       "invalid args `headers` for command `ai_fetch_post`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.command, c.args), c.error) << c.args.dump();
  }
  // Nothing ran: no notes file was made.
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "notes_guest.json"));
}

TEST_F(BridgeTest, CommandsWithoutArgumentsAcceptNoArgumentObject) {
  std::string answer;
  dispatcher_.invoke("get_app_data_path", "", [&](const CommandResult& r) { answer = r.text(); });
  EXPECT_EQ(Json::parse(answer).get<std::string>(), app_dir().string());
  EXPECT_TRUE(std::filesystem::is_directory(app_dir()));
  for (const char* window_command : {"window_minimize", "window_maximize", "window_close", "window_start_drag"}) {
    EXPECT_TRUE(ok(window_command).is_null()) << window_command;
  }
}

TEST(DispatcherTest, AHandlerThatThrowsRejectsItsOwnCall) {
  CommandTable table;
  Environment env;
  table.add("boom", Runs::ui, [](CallContext&) -> CommandResult { throw std::runtime_error("bad"); });
  Dispatcher dispatcher(table, env, [](auto t) { t(); }, [](auto t) { t(); });
  std::string error;
  dispatcher.invoke("boom", "{}", [&](const CommandResult& r) { error = r.ok() ? "" : r.text(); });
  EXPECT_EQ(error, "Internal error: bad");
}

// Worker commands run off the calling thread and answer through the UI poster, in any order.
TEST(DispatcherTest, WorkerCommandsAnswerThroughTheUiPosterInCompletionOrder) {
  CommandTable table;
  Environment env;
  std::mutex mutex;
  std::condition_variable changed;
  bool release_slow = false;
  table.add("slow", Runs::worker, [&](CallContext&) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release_slow; });
    return CommandResult::json("slow");
  });
  table.add("fast", Runs::worker, [](CallContext&) { return CommandResult::json("fast"); });

  WorkerPool pool;
  std::vector<std::string> answers;
  std::atomic<int> posted_to_ui{0};
  Dispatcher dispatcher(
      table, env, [&](Dispatcher::Task t) { pool.post(std::move(t)); },
      [&](Dispatcher::Task t) {
        ++posted_to_ui;
        std::lock_guard lock(mutex);
        t();
        changed.notify_all();
      });
  const auto reply = [&](const CommandResult& r) { answers.push_back(r.value().get<std::string>()); };
  dispatcher.invoke("slow", "{}", reply);
  dispatcher.invoke("fast", "{}", reply);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 1; }));
    EXPECT_EQ(answers, std::vector<std::string>{"fast"});
    release_slow = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 2; }));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(posted_to_ui, 2);
}

}  // namespace
}  // namespace tovalnex
