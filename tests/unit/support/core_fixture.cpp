/*
 * Test support that runs application commands against a temporary directory. The fixture's
 * constructor fills an environment and registers the commands, then the helpers send a command
 * name and JSON arguments through the dispatcher and check the outcome. A separate scope guard
 * caps file size so that writes can be made to fail.
 */
#include "tests/unit/support/core_fixture.hpp"

#include <signal.h>
#include <sys/resource.h>

#include "core/app/all_commands.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/resident_notes.hpp"

namespace tovalnex::testing {
namespace fs = std::filesystem;

// With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
// process.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previous_ = limit.rlim_cur;
  // Only the soft limit changes; the hard limit stays, so the destructor can raise it again
  // without privileges.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Title "A" gives content "<p>A</p>"; the title is not escaped.
Json stored_note(const std::string& id, const std::string& title, const std::string& updated_at) {
  return Json{{"id", id},
              {"title", title},
              {"content", "<p>" + title + "</p>"},
              {"note_type", "text"},
              {"image_url", nullptr},
              {"image_local_path", nullptr},
              {"is_pinned", false},
              {"is_deleted", false},
              {"created_at", "2025-01-01T00:00:00+00:00"},
              {"updated_at", updated_at}};
}

// Both executors run their task inline, so tests need no waiting for another thread.
CoreTest::CoreTest()
    : dispatcher_(
          table_, env_, [](Dispatcher::Task task) { task(); }, [](Dispatcher::Task task) { task(); }) {
  env_.app_data_dir = temp_.path() / "appdata" / "com.kestrav.tovalnex";
  const fs::path documents = temp_.path() / "Documents";
  fs::create_directories(documents);
  // The directory is checked on every call, so a test can delete it to get nullopt.
  env_.documents_dir = [documents]() -> std::optional<fs::path> {
    if (!fs::is_directory(documents)) return std::nullopt;
    return documents;
  };
  env_.api_base = "http://127.0.0.1:9/api";
  env_.session_token = [] { return std::optional<std::string>(); };
  env_.notes = std::make_shared<ResidentNotes>();
  register_all_commands(table_);
}

CommandResult CoreTest::call(const std::string& command, const Json& args) { return dispatcher_.call(command, args); }

// EXPECT does not stop the test: after a failure the caller gets a null Json.
Json CoreTest::ok(const std::string& command, const Json& args) {
  auto result = call(command, args);
  EXPECT_TRUE(result.ok()) << command << " failed: " << result.text();
  return result.ok() ? result.value() : Json();
}

std::string CoreTest::fails(const std::string& command, const Json& args) {
  auto result = call(command, args);
  EXPECT_FALSE(result.ok()) << command << " succeeded: " << result.text();
  return result.ok() ? std::string() : result.text();
}

}  // namespace tovalnex::testing
