#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/app/all_commands.hpp"
#include "core/bridge/args.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/bridge/serial_queue.hpp"
#include "core/bridge/worker_pool.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

using testing::CoreTest;

TEST(CommandTableTest, HoldsExactlyTheAppCommandsWithTheirThreads) {
  CommandTable table;
  register_all_commands(table);
  // The notes, their images and exports run in order on the store's thread; the window's own
  // commands at once; the network on workers.
  const std::map<Runs, std::set<std::string>> expected = {
      {Runs::store,
       {"get_notes", "create_note", "update_note", "save_note", "pin_note", "delete_note", "set_active_user",
        "merge_server_notes", "list_note_summaries", "get_note", "search_note_ids", "prepare_search", "save_image_file",
        "read_image_as_base64", "export_note_to_txt"}},
      {Runs::ui,
       {"get_app_data_path", "exit_app", "window_minimize", "window_maximize", "window_close", "window_start_drag"}},
      {Runs::worker, {"api_post_secure", "upload_image", "ai_fetch_post", "post_sync_message", "sync_notes"}},
  };
  for (const auto& [runs, names] : expected) {
    for (const auto& name : names) {
      const Command* command = table.find(name);
      // Stops the test here on a missing name, because the next line dereferences the pointer.
      ASSERT_NE(command, nullptr) << name;
      EXPECT_EQ(command->runs, runs) << name;
    }
  }
}

TEST(CommandTableTest, RegisteringANameTwiceIsAnError) {
  CommandTable table;
  table.add("x", Runs::ui, [](CallContext&) { return CommandResult::null(); });
  // Both calls use the same thread kind and an equivalent handler, so the repeated name alone has
  // to cause the throw.
  EXPECT_THROW(table.add("x", Runs::ui, [](CallContext&) { return CommandResult::null(); }), std::logic_error);
}

TEST(SerialQueueTest, RunsTasksInOrderOnOneThreadAndDrainsWhatWasPosted) {
  std::vector<int> order;
  std::set<std::thread::id> threads;
  SerialQueue queue;
  std::promise<void> release;
  // A shared_future can be copied into the task; a plain future could only be moved, which would
  // make the lambda impossible to copy.
  std::shared_future<void> released = release.get_future().share();
  // The first task holds the queue, so that the others are all waiting behind it.
  queue.post([released] { released.wait(); });
  for (int i = 0; i < 50; ++i) {
    // The tasks write order and threads without a lock. That holds only because one thread runs
    // them all and this thread reads the results after run_and_wait has returned.
    EXPECT_TRUE(queue.post([&, i] {
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    }));
  }
  release.set_value();
  // Waiting from outside runs after what is queued; from inside, at once, without a deadlock.
  bool inner_ran = false;
  EXPECT_TRUE(queue.run_and_wait([&] {
    EXPECT_TRUE(queue.on_queue_thread());
    // This call is made from the queue's own thread. If it were queued and waited for, it would
    // wait behind the task that is making it, and neither could finish.
    EXPECT_TRUE(queue.run_and_wait([&] { inner_ran = true; }));
  }));
  EXPECT_TRUE(inner_ran);
  EXPECT_EQ(order.size(), 50u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

  bool late = false;
  queue.post([&] { late = true; });
  // Draining does two things checked here: it finishes the task already posted, and it closes the
  // queue, so post and run_and_wait then return false without running anything. A second drain
  // must be harmless.
  queue.drain();
  EXPECT_TRUE(late);
  EXPECT_FALSE(queue.post([] {}));
  EXPECT_FALSE(queue.run_and_wait([] { ADD_FAILURE() << "ran after the drain"; }));
  queue.drain();
}

class BridgeTest : public CoreTest {};

// The window's commands answer while the store works through a long command; store commands
// answer in the order they were sent.
TEST_F(BridgeTest, TheWindowAnswersWhileTheStoreIsBusy) {
  // A real queue with its own thread lets store commands wait while this thread goes on invoking
  // others.
  env_.store_queue = std::make_shared<SerialQueue>();
  std::mutex mutex;
  std::vector<std::string> answered;
  // The UI poster runs its task on the spot, on whichever thread posted it. Store answers
  // therefore arrive on the queue's thread and the window's answer on this one, which is why
  // answered needs the mutex.
  Dispatcher dispatcher(
      table_, env_, [](Dispatcher::Task task) { std::thread(std::move(task)).detach(); },
      [&](Dispatcher::Task task) { task(); });
  auto note = [&](const std::string& label) {
    // label is copied because the parameter ends when note returns, while the store commands
    // answer much later. The mutex and the list live in the test body and are held by reference.
    return [&, label](const CommandResult& result) {
      EXPECT_TRUE(result.ok()) << label << ": " << result.text();
      std::lock_guard lock(mutex);
      answered.push_back(label);
    };
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  env_.store_queue->post([released] { released.wait(); });  // a long merge, say
  dispatcher.invoke("create_note", R"({"title":"a","content":""})", note("create"));
  dispatcher.invoke("get_notes", "", note("get_notes"));
  dispatcher.invoke("get_app_data_path", "", note("app_data_path"));
  {
    std::lock_guard lock(mutex);
    // Both store commands are stuck behind the gate, though they were sent first, so the only
    // answer so far is that of the command sent last.
    EXPECT_EQ(answered, std::vector<std::string>{"app_data_path"});
  }
  release.set_value();
  // Draining waits for both store commands, after which the list no longer changes and can be read
  // without the lock.
  env_.store_queue->drain();
  EXPECT_EQ(answered, (std::vector<std::string>{"app_data_path", "create", "get_notes"}));
}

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
  // A missing key and a key holding null give different texts. A fault deeper in a value, such as
  // the number under X-A, is reported under the top-level argument, here headers.
  const std::vector<Case> cases = {
      {"update_note",
       {{"title", "t"}, {"content", "c"}},
       "invalid args `id` for command `update_note`: command update_note missing required key id"},
      {"update_note",
       {{"id", 5}, {"title", "t"}, {"content", "c"}},
       "invalid args `id` for command `update_note`: invalid type: integer `5`, expected a string"},
      {"update_note",
       {{"id", nullptr}, {"title", "t"}, {"content", "c"}},
       "invalid args `id` for command `update_note`: invalid type: null, expected a string"},
      // The first argument that fails is reported; later ones are not looked at.
      {"update_note",
       {{"id", "a"}, {"title", true}},
       "invalid args `title` for command `update_note`: invalid type: boolean `true`, expected a string"},
      {"create_note",
       {{"title", "t"}, {"content", "c"}, {"isPinned", "yes"}},
       "invalid args `isPinned` for command `create_note`: invalid type: string \"yes\", expected a boolean"},
      {"create_note",
       {{"title", Json::array()}, {"content", "c"}},
       "invalid args `title` for command `create_note`: invalid type: sequence, expected a string"},
      {"create_note",
       {{"title", 1.5}, {"content", "c"}},
       "invalid args `title` for command `create_note`: invalid type: floating point `1.5`, expected a string"},
      {"delete_note", Json::object(),
       "invalid args `id` for command `delete_note`: command delete_note missing required key id"},
      {"set_active_user",
       {{"userId", Json::object()}},
       "invalid args `userId` for command `set_active_user`: invalid type: map, expected a string"},
      {"ai_fetch_post",
       {{"url", "http://127.0.0.1:9/"}, {"headers", {{"X-A", 1}}}, {"body", ""}},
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
  // The callback must have run by the time invoke returns, since the next line reads answer. The
  // answer is JSON text, so the path comes quoted and has to be parsed before it is compared.
  dispatcher_.invoke("get_app_data_path", "", [&](const CommandResult& r) { answer = r.text(); });
  EXPECT_EQ(Json::parse(answer).get<std::string>(), app_dir().string());
  EXPECT_TRUE(std::filesystem::is_directory(app_dir()));
  for (const char* window_command : {"window_minimize", "window_maximize", "window_close", "window_start_drag"}) {
    EXPECT_TRUE(ok(window_command).is_null()) << window_command;
  }
}

// Calls with argument text, as the page sends it.
class BridgeTextTest : public CoreTest {
 protected:
  // Works only with a dispatcher that answers before invoke returns. The result is copied out of
  // the callback, and the optional tells a call that was never answered from one that answered
  // with an error.
  CommandResult invoke(const std::string& command, const std::string& args_json) {
    std::optional<CommandResult> answer;
    dispatcher_.invoke(command, args_json, [&](const CommandResult& r) { answer = r; });
    EXPECT_TRUE(answer.has_value()) << command;
    return answer.value_or(CommandResult::error("no answer"));
  }
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(BridgeTextTest, NestingBeyondTheLimitIsRefusedBeforeAnythingRecurses) {
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  // 100000 levels are far past the limit of 128, so code that recursed once per level before the
  // check would risk running out of stack.
  const std::string deep_arrays = repeat("[", 100000) + repeat("]", 100000);
  const std::string deep_objects = repeat("{\"a\":", 100000) + "1" + repeat("}", 100000);
  const std::vector<Case> cases = {
      // The argument object is level 1: the 128th bracket inside it opens level 129.
      {"create_note", "{\"title\":" + deep_arrays + ",\"content\":\"c\"}",
       "invalid args `title` for command `create_note`: recursion limit exceeded at line 1 column 137"},
      {"api_post_secure", "{\"endpoint\":\"x\",\n \"body\": " + deep_objects + "}",
       "invalid args `body` for command `api_post_secure`: recursion limit exceeded at line 2 column 645"},
      {"create_note", "{\"content\":\"c\",\"title\":" + repeat("[", 128) + repeat("]", 128) + "}",
       "invalid args `title` for command `create_note`: recursion limit exceeded at line 1 column 151"},
      // One level less reaches the handler, which decodes it as usual.
      {"create_note", "{\"title\":" + repeat("[", 127) + repeat("]", 127) + ",\"content\":\"c\"}",
       "invalid args `title` for command `create_note`: invalid type: sequence, expected a string"},
      // Not inside a member of the argument object.
      {"get_notes", deep_arrays, "invalid args for command `get_notes`: recursion limit exceeded at line 1 column 129"},
      // The key is quoted as valid text whatever was sent.
      {"create_note", "{\"t\xFFx\\ud800\":" + deep_arrays + "}",
       "invalid args `t\uFFFDx\uFFFD` for command `create_note`: recursion limit exceeded at line 1 column 141"},
      // A string that ends in an escaped backslash ends at the quote after it.
      {"create_note", "{\"title\":\"x\\\\\",\"content\":" + deep_arrays + "}",
       "invalid args `content` for command `create_note`: recursion limit exceeded at line 1 column 153"},
      // Brackets inside strings, escaped quotes included, are text.
      {"create_note", "{\"title\":\"\\\"" + repeat("[", 1000) + "\",\"content\":" + deep_arrays + "}",
       "invalid args `content` for command `create_note`: recursion limit exceeded at line 1 column 1152"},
  };
  for (const auto& c : cases) {
    const CommandResult result = invoke(c.command, c.args);
    EXPECT_FALSE(result.ok()) << c.command;
    EXPECT_EQ(result.text(), c.error);
  }
  // The refused create_note calls must not have reached the store, which would have written this
  // file.
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "notes_guest.json"));

  // A value already read is held to the same limit.
  // Moved in, never copied: a copy of it would recurse as deeply as it nests.
  Json args = {{"content", "c"}};
  args["title"] = Json::parse(deep_arrays);
  // The arguments were built as a value, not read from text, so the message has no line and column
  // to give.
  EXPECT_EQ(fails("create_note", args),
            "invalid args `title` for command `create_note`: recursion limit exceeded (more than 128 levels)");
  // 5000 brackets inside a string add no nesting, so this title is accepted and comes back
  // unchanged.
  const Json title = Json::parse("\"" + repeat("[", 5000) + "\"");
  EXPECT_EQ(ok("create_note", {{"title", title}, {"content", "c"}})["title"], title);
}

TEST_F(BridgeTextTest, TextThatIsNotValidUnicodeReadsAsReplacementCharacters) {
  struct Case {
    std::string sent;  // the JSON text of the title, as the page's JSON.stringify writes it
    std::string title;
  };
  const std::vector<Case> cases = {
      {R"("x\ud800y")", "x\uFFFDy"},
      {R"("\udc00")", "\uFFFD"},
      {R"("\uD83D\uDE00 ok")", "\U0001F600 ok"},
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("end\ud83d")", "end\uFFFD"},
      {R"("\\ud800 is text")", "\\ud800 is text"},
      {"\"bad \xFF byte\"", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) {
    const CommandResult result = invoke("create_note", "{\"title\":" + c.sent + ",\"content\":" + c.sent + "}");
    ASSERT_TRUE(result.ok()) << c.sent << ": " << result.text();
    EXPECT_EQ(result.value()["title"], c.title) << c.sent;
    EXPECT_EQ(result.value()["content"], c.title) << c.sent;
  }
  // One note per case: each call with damaged text was stored, none refused or dropped.
  EXPECT_EQ(ok("get_notes").size(), cases.size());
  // Text that is not JSON at all is still refused.
  EXPECT_EQ(invoke("create_note", R"({"title":"\ud800)").text(), "invalid args for command `create_note`: not JSON");
}

TEST_F(BridgeTextTest, AnAnswerTooLargeToDeliverIsReplacedByAClearError) {
  for (int i = 0; i < 20; ++i) ok("create_note", {{"title", "note " + std::to_string(i)}, {"content", "c"}});
  // No notes change after this, so later get_notes answers have the same size. That pins the limit
  // as inclusive: exactly size bytes pass, and a limit one byte lower refuses.
  const std::size_t size = invoke("get_notes", "").text().size();
  dispatcher_.set_max_answer_bytes(size);
  EXPECT_TRUE(invoke("get_notes", "").ok());
  dispatcher_.set_max_answer_bytes(size - 1);
  EXPECT_EQ(invoke("get_notes", "").text(), "Answer too large to deliver to the page: " + std::to_string(size) +
                                                " bytes (the limit is " + std::to_string(size - 1) + " bytes)");
  // Errors are short and always delivered.
  dispatcher_.set_max_answer_bytes(1);
  // The first error comes from the dispatcher, which finds no such command, the second from a
  // handler that ran. Both are longer than the one-byte limit and still arrive.
  EXPECT_EQ(invoke("no_such_command", "").text(), "Command no_such_command not found");
  EXPECT_EQ(invoke("update_note", R"({"id":"x","title":"t","content":"c"})").text(), "Note with id x not found");
}

TEST(DispatcherTest, AHandlerThatThrowsRejectsItsOwnCall) {
  CommandTable table;
  Environment env;
  // The exception must not leave invoke; its text follows a fixed prefix in the error answer.
  table.add("boom", Runs::ui, [](CallContext&) -> CommandResult { throw std::runtime_error("bad"); });
  Dispatcher dispatcher(
      table, env, [](auto t) { t(); }, [](auto t) { t(); });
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
    // Waiting gives the mutex up, so the answer of the fast command can be delivered under the
    // same mutex meanwhile. The lock ends with the handler, before the slow command's own answer
    // needs it.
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
        // Holding the mutex while the reply runs guards answers, which the replies change from
        // different worker threads. The notification then wakes the test to look at the new size.
        std::lock_guard lock(mutex);
        t();
        changed.notify_all();
      });
  const auto reply = [&](const CommandResult& r) { answers.push_back(r.value().get<std::string>()); };
  dispatcher.invoke("slow", "{}", reply);
  dispatcher.invoke("fast", "{}", reply);
  {
    std::unique_lock lock(mutex);
    // The slow command cannot be the one that answered, because release_slow is still false and is
    // set only after this check.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 1; }));
    EXPECT_EQ(answers, std::vector<std::string>{"fast"});
    release_slow = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 2; }));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"fast", "slow"}));
  // One post per answer: neither reply went around the poster and neither was posted twice.
  EXPECT_EQ(posted_to_ui, 2);
}

TEST(WorkerPoolTest, RunsAtMostItsThreadLimitAtOnceAndDrainsTheRest) {
  constexpr std::size_t kThreads = 3;
  constexpr int kTasks = 12;
  WorkerPool pool(kThreads);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int peak = 0;
  int done = 0;
  bool release = false;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kTasks; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      peak = std::max(peak, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --running;
      ++done;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // Stuck tasks hold every thread; the rest wait instead of starting threads of their own, so all
  // of them end up on the same few threads.
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return running >= static_cast<int>(kThreads); }));
  release = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return done == kTasks; }));
  EXPECT_EQ(peak, static_cast<int>(kThreads));
  EXPECT_EQ(threads.size(), kThreads);
}

TEST(WorkerPoolTest, ShutDownDropsWaitingTasksAndWaitsForRunningOnesWithinItsGrace) {
  // With a single thread, the first task blocks the second for as long as it is held, so the
  // second is certain to be still waiting at shutdown.
  WorkerPool pool(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  std::atomic<int> ran{0};
  auto held = std::make_shared<int>(0);
  pool.post([&] {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    ++ran;
  });
  // Waits behind the running task; owns a share of `held` that shutting down must let go.
  pool.post([&ran, held] { ++ran; });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
  }
  // The running task outlasts a short grace.
  EXPECT_FALSE(pool.shut_down(std::chrono::milliseconds(50)));
  // The waiting task owned the second share. A count of 1 shows that it was destroyed, not just
  // left unrun, even though shut_down had given up waiting for the running one.
  EXPECT_EQ(held.use_count(), 1);
  // Posted after the shutdown, so it must never run; the final count of 1 would be 2 otherwise.
  pool.post([&ran] { ++ran; });
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Shutting down may be called again after a failed wait. With the task released, this call waits
  // for it to end and returns true.
  EXPECT_TRUE(pool.shut_down(std::chrono::seconds(10)));
  EXPECT_EQ(ran, 1);
}

TEST(WorkerPoolTest, ShutDownOfAnIdlePoolEndsItsWorkersAtOnce) {
  WorkerPool pool(4, 4);
  std::atomic<int> ran{0};
  for (int i = 0; i < 8; ++i) pool.post([&ran] { ++ran; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(ran, 8);
  // Idle workers wake and end: no need to wait out the grace, which is longer than the test may
  // run (a pool that waited it out would be stopped by the test's time limit).
  EXPECT_TRUE(pool.shut_down(std::chrono::minutes(10)));
}

// A worker command that ends after the dispatcher, its table and its environment are gone answers
// through the poster without touching any of them (AddressSanitizer sees any such use).
TEST(DispatcherTest, AWorkerCommandThatOutlivesTheDispatcherStillAnswers) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::string answer;
  std::thread worker;
  {
    // Both live on the heap and end with this block. They are declared before the dispatcher, so
    // it is destroyed first and they follow, all while the handler is still blocked.
    auto table = std::make_unique<CommandTable>();
    auto env = std::make_unique<Environment>();
    env->api_base = "http://base";
    table->add("late", Runs::worker, [&](CallContext& call) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return release; });
      // Reached only after release is set, when env is already gone. The call must therefore carry
      // its own api_base and arguments, and the task must keep the handler itself alive without
      // the table.
      return CommandResult::json(call.env.api_base + " " + call.args.text("x").value());
    });
    Dispatcher dispatcher(
        *table, *env, [&](Dispatcher::Task t) { worker = std::thread(std::move(t)); },
        [&](Dispatcher::Task t) { t(); });
    dispatcher.invoke("late", R"({"x":"y"})", [&](const CommandResult& r) { answer = r.value().get<std::string>(); });
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Joining makes sure the callback has finished, so answer can be read without the lock.
  worker.join();
  EXPECT_EQ(answer, "http://base y");
}

}  // namespace
}  // namespace tovalnex
