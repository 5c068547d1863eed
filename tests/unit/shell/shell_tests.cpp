/*
 * Exercises the page-facing side of the shell: the bridge that answers the page's calls, the store
 * that holds large answers until they are fetched, and the sequence that closes the window. A call
 * enters through invoke(), passes the dispatcher to a command in the fixture's table and comes
 * back as an answered signal, which the fixture records. UI commands answer within invoke()
 * itself, while worker commands leave tasks that a test must run with drain(). The closing tests
 * use a fake page, so that the test decides when, or whether, the page replies.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/all_commands.hpp"
#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/shell/bridge_object.hpp"
#include "core/shell/close_sequence.hpp"
#include "core/shell/result_parking.hpp"

namespace tovalnex::shell {
namespace {

// One emission of the answered signal. The kind says how to read the payload: "json" is the result
// itself, "error" a message, "parked" a token to take the result with.
struct Answer {
  int id;
  QString kind;
  QString payload;
};

// A bridge object over a table of test commands, as the page sees it.
class BridgeObjectTest : public ::testing::Test {
 protected:
  BridgeObjectTest() {
    table_.add("echo", Runs::ui, [](CallContext& call) -> CommandResult {
      TOVALNEX_TRY(auto text, call.args.text("text"));
      return CommandResult::json(Json(text));
    });
    // The size must be at least 2: the subtraction is unsigned, so 0 or 1 would wrap to a huge
    // length and the string constructor would throw.
    table_.add("sized", Runs::ui, [](CallContext& call) -> CommandResult {
      TOVALNEX_TRY(auto size, call.args.text("size"));
      // A JSON string of exactly `size` bytes, quotes included.
      return CommandResult::raw_json("\"" + std::string(std::stoul(size) - 2, 'x') + "\"");
    });
    // Counts its runs, so that a test can tell a call refused beforehand from one that ran and
    // failed.
    table_.add("fails", Runs::ui, [&](CallContext&) {
      ++fails_ran_;
      return CommandResult::error("không được");
    });
    table_.add("later", Runs::worker, [](CallContext&) { return CommandResult::json("later"); });
    // Neither executor runs its task. Both put it in a list, so a test can look at the state, or
    // destroy the bridge, between the hand-over and the answer.
    dispatcher_ = std::make_unique<Dispatcher>(
        table_, env_, [this](Dispatcher::Task task) { worker_tasks_.push_back(std::move(task)); },
        [this](Dispatcher::Task task) { ui_tasks_.push_back(std::move(task)); });
    make_bridge();
  }

  // The callbacks read and write the fixture's fields when they are called, so a test can still
  // change app_page_ after the bridge is built.
  void make_bridge() {
    PageAccess page;
    page.is_app_page = [this] { return app_page_; };
    page.open_external = [this](const QUrl& url) { opened_.push_back(url.toString()); };
    page.close_ready = [this] { ++close_ready_; };
    bridge_ = std::make_unique<BridgeObject>(*dispatcher_, table_, parking_, page);
    QObject::connect(bridge_.get(), &BridgeObject::answered,
                     [this](int id, const QString& kind, const QString& payload) {
                       answers_.push_back({id, kind, payload});
                     });
  }

  // Runs what the workers and then the UI thread were handed.
  void drain() {
    // Each list is emptied before its tasks run, so a task may queue more without disturbing the
    // loop. The UI list is taken second and therefore includes what the worker tasks have just
    // posted.
    for (auto& task : std::exchange(worker_tasks_, {})) task();
    for (auto& task : std::exchange(ui_tasks_, {})) task();
  }

  CommandTable table_;
  Environment env_;
  std::unique_ptr<Dispatcher> dispatcher_;
  ResultParking parking_;
  // Declared after the dispatcher, table and parking it is built from, so it is destroyed before
  // them.
  std::unique_ptr<BridgeObject> bridge_;
  std::vector<Dispatcher::Task> worker_tasks_;
  std::vector<Dispatcher::Task> ui_tasks_;
  std::vector<Answer> answers_;
  std::vector<QString> opened_;
  int close_ready_ = 0;
  int fails_ran_ = 0;
  bool app_page_ = true;
};

TEST_F(BridgeObjectTest, AnswersByIdAsJsonAsAnErrorOrParkedByTheirSize) {
  const qsizetype threshold = ResultParking::kThreshold;
  struct Case {
    QString command;
    QString args;
    QString kind;
  };
  // The last two rows sit on either side of the limit: an answer of exactly the threshold still
  // travels as JSON, one byte more is parked.
  const std::vector<Case> cases = {
      {"echo", R"({"text":"Ghi chú 📝"})", "json"},
      {"fails", "{}", "error"},
      {"echo", "{}", "error"},
      {"no_such_command", "{}", "error"},
      {"sized", QString(R"({"size":"%1"})").arg(threshold), "json"},
      {"sized", QString(R"({"size":"%1"})").arg(threshold + 1), "parked"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Ids start at 10, so an answer that carried its position instead of the caller's id would not
    // pass.
    bridge_->invoke(static_cast<int>(i) + 10, cases[i].command, cases[i].args);
  }
  ASSERT_EQ(answers_.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers_[i].id, static_cast<int>(i) + 10) << i;
    EXPECT_EQ(answers_[i].kind, cases[i].kind) << i << ": " << answers_[i].payload.left(80).toStdString();
  }
  EXPECT_EQ(answers_[0].payload, QString::fromUtf8(R"("Ghi chú 📝")"));
  EXPECT_EQ(answers_[1].payload, QString::fromUtf8("không được"));
  EXPECT_EQ(answers_[2].payload, "invalid args `text` for command `echo`: command echo missing required key text");
  EXPECT_EQ(answers_[3].payload, "Command no_such_command not found");
  EXPECT_EQ(answers_[4].payload.size(), threshold);

  // A parked answer is handed out once, whole, under its token.
  auto parked = parking_.take(answers_[5].payload);
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->size(), threshold + 1);
  EXPECT_TRUE(parked->startsWith("\"xxx") && parked->endsWith("xx\""));
  EXPECT_FALSE(parking_.take(answers_[5].payload).has_value());
}

TEST_F(BridgeObjectTest, WorkerAnswersComeLaterAndNeverToABridgeThatIsGone) {
  bridge_->invoke(1, "later", "");
  bridge_->invoke(2, "later", "null");
  EXPECT_TRUE(answers_.empty());
  drain();
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_[0].id, 1);
  EXPECT_EQ(answers_[1].payload, "\"later\"");

  // The bridge goes away while its task is still queued. Running that task afterwards must neither
  // touch the destroyed object nor add a third answer.
  bridge_->invoke(3, "later", "{}");
  bridge_.reset();
  drain();
  EXPECT_EQ(answers_.size(), 2u);
}

TEST_F(BridgeObjectTest, AnotherOriginReachesNothing) {
  // A refused call is still answered under its own id, and the command's counter staying at 0
  // shows that the refusal comes before the command runs.
  app_page_ = false;
  bridge_->invoke(7, "fails", "{}");
  bridge_->openLink("https://example.com/");
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].id, 7);
  EXPECT_EQ(answers_[0].kind, "error");
  EXPECT_EQ(answers_[0].payload, "Command fails not allowed by ACL");
  EXPECT_EQ(fails_ran_, 0);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(BridgeObjectTest, OnlyWebMailAndPhoneLinksGoToTheSystem) {
  const std::vector<std::pair<QString, bool>> cases = {
      {"https://example.com/a?b=c", true},  {"http://example.com/", true},
      {"mailto:someone@example.com", true}, {"tel:+84123456", true},
      {"HTTPS://EXAMPLE.COM/", true},       {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},       {"tovalnex://app/index.html", false},
      {"not a url at all", false},          {"", false},
  };
  // Schemes compare without regard to case, so the upper-case HTTPS row passes. A refused link is
  // dropped silently.
  for (const auto& [url, allowed] : cases) {
    opened_.clear();
    bridge_->openLink(url);
    EXPECT_EQ(opened_.size(), allowed ? 1u : 0u) << url.toStdString();
  }
}

TEST_F(BridgeObjectTest, ClosingWaitsForEveryCommandButTheNetworkOnes) {
  CommandTable app_table;
  register_all_commands(app_table);
  Dispatcher dispatcher(
      app_table, env_, [](Dispatcher::Task) {}, [](Dispatcher::Task) {});
  BridgeObject bridge(dispatcher, app_table, parking_, PageAccess{});
  const QStringList abandoned = bridge.property("abandonedOnClose").toStringList();
  // Compared as sets, so registration order does not matter. A command that starts or stops being
  // abandoned on close has to be changed here too.
  EXPECT_EQ(std::set<QString>(abandoned.begin(), abandoned.end()),
            (std::set<QString>{"ai_fetch_post", "api_post_secure", "e2ee_status", "e2ee_unlock", "open_sealed_image",
                               "post_sync_message", "sync_notes", "upload_image"}));

  // Uses the fixture's bridge, since the local one was given no close_ready callback.
  bridge_->closeReady();
  EXPECT_EQ(close_ready_, 1);
}

TEST(ResultParkingTest, EachAnswerHasItsOwnTokenAndLeavesWhenTakenOrCleared) {
  ResultParking parking;
  const QString a = parking.park("[1]");
  const QString b = parking.park("[2]");
  const QString c = parking.park("[3]");
  EXPECT_NE(a, b);
  // Taken out of order on purpose: the token picks the answer, not its place in a queue.
  EXPECT_EQ(parking.take(b), QByteArray("[2]"));
  EXPECT_FALSE(parking.take(b).has_value());
  EXPECT_FALSE(parking.take("").has_value());
  EXPECT_FALSE(parking.take(a + "x").has_value());
  parking.clear();
  EXPECT_FALSE(parking.take(a).has_value());
  EXPECT_FALSE(parking.take(c).has_value());
}

// The page's part, as the window would ask for it.
struct FakePage {
  int asked = 0;
  std::function<void(bool)> answer;
  // The returned function keeps a pointer to this page, so the page must outlive any sequence that
  // may still call it. The sequence's reply callback is stored for the test to call: true means
  // the page has begun its closing work, false that it cannot.
  CloseSequence::AskPage ask() {
    return [this](std::function<void(bool)> started) {
      ++asked;
      answer = std::move(started);
    };
  }
};

TEST(CloseSequenceTest, EndsOnceWhenThePageIsDoneWhateverRoadsAskForIt) {
  FakePage page;
  int ended = 0;
  CloseSequence close(
      page.ask(), [&] { ++ended; }, std::chrono::milliseconds(60000));
  close.begin();
  close.begin();  // another road while closing
  EXPECT_EQ(page.asked, 1);
  EXPECT_TRUE(close.closing());
  // The page's "started" does not end the sequence; that takes finish(), and a second finish() is
  // ignored.
  page.answer(true);
  EXPECT_EQ(ended, 0);
  close.finish();
  close.finish();
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(close.closed());
  close.begin();
  EXPECT_EQ(page.asked, 1);
}

TEST(CloseSequenceTest, APageWithoutItsScriptEndsAtOnce) {
  FakePage page;
  int ended = 0;
  CloseSequence close(
      page.ask(), [&] { ++ended; }, std::chrono::milliseconds(60000));
  close.begin();
  page.answer(false);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(close.closed());
}

TEST(CloseSequenceTest, APageThatNeverFinishesIsGivenUpOnAtTheDeadline) {
  constexpr std::chrono::milliseconds kDeadline{100};
  FakePage page;
  int ended = 0;
  qint64 ended_after_ms = -1;
  QEventLoop loop;
  QElapsedTimer since_begin;
  auto close = std::make_unique<CloseSequence>(
      page.ask(),
      [&] {
        ++ended;
        ended_after_ms = since_begin.elapsed();
        loop.quit();
      },
      kDeadline);
  // Started before begin(), so the measured time cannot come out shorter than the wait that
  // begin() sets off.
  since_begin.start();
  close->begin();
  // Had the sequence ended inside begin(), its quit() would have come before exec() and been lost,
  // leaving the loop to run until the 60-second bound.
  if (ended == 0) {
    // Bounded only so that a sequence that never ends fails instead of hanging.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  EXPECT_EQ(ended, 1);
  // However late it ends on a busy machine, never before the deadline (a coarse timer may fire up
  // to 5% early).
  EXPECT_GE(ended_after_ms, kDeadline.count() * 9 / 10);
  // The page's late answer, even after the sequence is gone, changes nothing.
  page.answer(true);
  close.reset();
  page.answer(false);
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace tovalnex::shell

int main(int argc, char** argv) {
  // Timers and event loops need an application object, so it has to exist before the tests run.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
