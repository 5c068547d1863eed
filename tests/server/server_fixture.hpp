#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "server/http_server.hpp"
#include "server/service.hpp"
#include "server/store.hpp"

namespace tovalnex::server::testing {

enum class Backend { kSqlite, kPostgres };

// A 2 × 2 PNG, red, in base64.
inline constexpr const char* kTinyPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";

std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

// A fresh, empty database of that backend for one test, removed afterwards. For PostgreSQL it is a
// new database on the server that tests/server/with-postgres.sh started.
class TestDatabase {
 public:
  explicit TestDatabase(Backend backend);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Empty when the backend is not available here (the test is then skipped or failed).
  const std::string& location() const { return location_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Why the backend is missing.
  const std::string& missing() const { return missing_; }
  // PostgreSQL: ends every session on this database, as an administrator's pg_terminate_backend
  // does, and waits until they are gone. Empty, or what failed.
  std::string end_sessions() const;

 private:
  Backend backend_;
  std::filesystem::path folder_;
  std::string location_;
  std::string pg_name_;
  std::string missing_;
};

struct Answer {
  int status = 0;
  std::string reason;  // the status line's phrase
  Json body;
  std::string raw;
};

// The server in this process on a free loopback port, with two accounts.
class ServerTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts) the HTTP server over the open store.
  void start(ServiceOptions options = {}, HttpOptions http = {});
  void stop();

  Answer post(const std::string& path, const Json& body);
  Answer post_raw(const std::string& path, const std::string& body, const std::string& type = "application/json");
  Answer get(const std::string& path);

  // The sync message as the app sends it.
  Json sync_body(const std::string& token, const Json& notes, const std::string& last_sync_at) const;
  Answer sync(const std::string& token, const Json& notes, const std::string& last_sync_at = "1970-01-01 00:00:00");
  Answer remove(const std::string& token, const std::string& client_id);
  static Json entry(const std::string& id, const std::string& updated_at, const std::string& title = "t",
                    const std::string& content = "c", int is_deleted = 0);

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> http_;
  std::thread serving_;
  std::atomic<Seconds> fake_now_{0};  // 0: the real clock
  int port_ = 0;
  std::string alice_, bob_;
};

// Pulled notes by client_id.
std::map<std::string, Json> by_id(const Json& pulled);

// Standard base64 with padding.
std::string base64(const std::string& bytes);

// Environment variable, empty when unset.
std::string env(const char* name);

std::string read_all(const std::filesystem::path& path);

// Starts `command` (the program, looked up in PATH, then its arguments) with its standard output and error in files;
// returns its pid.
pid_t spawn_command(const std::vector<std::string>& command, const std::filesystem::path& out,
                    const std::filesystem::path& err);
// The same for the tovalnex-server executable. A `runner` (a command such as
// "setpriv --reuid=65534 … --") starts it instead when given.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err,
            const std::vector<std::string>& runner = {});
// The child's wait status.
int wait_for(pid_t pid);
// The port a `serve` child logs in `log` once it listens on http://127.0.0.1; 0 (and a test
// failure) when it does not within 30 s.
int wait_until_listening(const std::filesystem::path& log);

}  // namespace tovalnex::server::testing
