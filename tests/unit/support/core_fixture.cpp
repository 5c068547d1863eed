#include "tests/unit/support/core_fixture.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "core/app/all_commands.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/resident_notes.hpp"

namespace tovalnex::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    path_ = fs::temp_directory_path() / ("tovalnex-test-" + std::to_string(random()));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previous_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

CoreTest::CoreTest()
    : dispatcher_(
          table_, env_, [](Dispatcher::Task task) { task(); }, [](Dispatcher::Task task) { task(); }) {
  env_.app_data_dir = temp_.path() / "appdata" / "com.kestrav.tovalnex";
  const fs::path documents = temp_.path() / "Documents";
  fs::create_directories(documents);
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
