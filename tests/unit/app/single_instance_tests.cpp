/*
 * Starts this same program again as a child process to check how SingleInstance::claim settles
 * between processes given the same or different data directories. With "--claim", main claims the
 * directory, prints the outcome as one line, then exits or stays in its event loop; otherwise it
 * stores its own path and runs the tests. OtherStart launches that child and reads back its line
 * and exit code. While waiting, the helpers keep running this process's events, so that a claim
 * held here can react to the child.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app/single_instance.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Set in main before the tests run; OtherStart needs it to launch the child.
QString self_path;

// Another start of the app, as a process of its own: this test program run with "--claim".
struct OtherStart {
  explicit OtherStart(const fs::path& dir, bool hold = false) {
    process.start(self_path, {QStringLiteral("--claim"), QString::fromStdString(dir.string()),
                              hold ? QStringLiteral("hold") : QStringLiteral("exit")});
    process.waitForStarted();
  }
  // Waits for the outcome line while this process keeps answering requests from its event loop.
  std::string outcome() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!process.canReadLine() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      // Blocks for up to 20 ms without running this thread's event loop, hence the processEvents
      // call before it.
      process.waitForReadyRead(20);
    }
    // After a timeout with no output this is an empty string, so the caller's comparison fails
    // instead of hanging.
    return process.readLine().trimmed().toStdString();
  }
  int exit_code() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!process.waitForFinished(20) && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // -1 stands for a child that is still running after 20 seconds or that crashed, so neither
    // passes for exit code 0.
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                                                                   : -1;
  }
  // Destroying a QProcess kills a child that still runs, so a held one does not outlive its test.
  QProcess process;
};

// Runs this process's events until `done` holds, for a minute at most.
bool run_events_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done()) QThread::msleep(5);  // nothing due yet: processEvents does not wait for it
  }
  return done();
}

const char* name(SingleInstance::Outcome outcome) {
  return outcome == SingleInstance::Outcome::first ? "first" : "another";
}

TEST(SingleInstanceTest, ALaterStartForTheSameDataDirectoryBringsTheFirstForwardAndGivesWay) {
  TempDir dir;
  const fs::path data = dir.path() / "com.kestrav.tovalnex";
  SingleInstance first(data);
  int requests = 0;
  ASSERT_EQ(first.claim([&] { ++requests; }), SingleInstance::Outcome::first);

  for (int start = 1; start <= 2; ++start) {
    OtherStart other(data);
    EXPECT_EQ(other.outcome(), "another");
    EXPECT_EQ(other.exit_code(), 0);
    // The request may land just after the other start has gone.
    EXPECT_TRUE(run_events_until([&] { return requests >= start; }));
    // The wait above ends at `start` or more; equality also catches a start that was reported
    // twice.
    EXPECT_EQ(requests, start);
  }

  // The same directory spelled differently is the same directory.
  OtherStart spelled(dir.path() / "." / "com.kestrav.tovalnex");
  EXPECT_EQ(spelled.outcome(), "another");
  EXPECT_EQ(spelled.exit_code(), 0);
}

TEST(SingleInstanceTest, OtherDataDirectoriesRunSideBySide) {
  TempDir dir;
  SingleInstance first(dir.path() / "a");
  ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
  OtherStart other(dir.path() / "b");
  EXPECT_EQ(other.outcome(), "first");
  EXPECT_EQ(other.exit_code(), 0);
}

TEST(SingleInstanceTest, TheLockOfAHolderThatCrashedIsTakenOver) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  OtherStart holder(data, true);
  // The line is printed after the claim, so once it is read the holder has the directory and can
  // be killed.
  ASSERT_EQ(holder.outcome(), "first");
  holder.process.kill();  // SIGKILL: nothing is cleaned up
  holder.process.waitForFinished();
  EXPECT_TRUE(fs::exists(data / "instance.lock"));

  SingleInstance next(data);
  int requests = 0;
  EXPECT_EQ(next.claim([&] { ++requests; }), SingleInstance::Outcome::first);
  // A further start shows that the new holder also receives requests, beyond having got the lock.
  OtherStart later(data);
  EXPECT_EQ(later.outcome(), "another");
  EXPECT_EQ(later.exit_code(), 0);
  EXPECT_TRUE(run_events_until([&] { return requests > 0; }));
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace tovalnex

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--claim") == 0) {
    tovalnex::SingleInstance instance{std::filesystem::path(argv[2])};
    std::printf("%s\n", tovalnex::name(instance.claim({})));
    // Stdout is a pipe here and so buffered: without the flush, a held child would keep its line
    // while exec runs.
    std::fflush(stdout);
    return std::strcmp(argv[3], "hold") == 0 ? QCoreApplication::exec() : 0;
  }
  tovalnex::self_path = QCoreApplication::applicationFilePath();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
