/*
 * Gives the server tests a throwaway database, an in-process HTTP server and helpers that run the
 * server as a child process. Each test's TestDatabase owns a temporary folder and a location
 * string, and an empty location tells the caller to skip or fail. ServerTest builds a chain on it,
 * database, store, service, HTTP server and serving thread, and takes it down in reverse, because
 * each link uses the one before. Requests then go over loopback and come back as an Answer. Child
 * processes are observed through their output files and wait status.
 */
#include "tests/server/server_fixture.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "server/secrets.hpp"
#include "server/timestamps.hpp"

namespace tovalnex::server::testing {
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

namespace {

std::string pg_url(const std::string& database) {
  return "postgresql://" + env("TOVALNEX_TEST_PG_USER") + "@/" + database + "?host=" + env("TOVALNEX_TEST_PG_HOST") +
         "&port=" + env("TOVALNEX_TEST_PG_PORT");
}

// Runs one statement on the maintenance database; the statement holds no outside input.
std::string pg_admin(const std::string& sql) {
  // libpq hands back a connection object even when connecting fails, so PQfinish runs on both
  // paths, and the message is copied into a string before that frees it.
  PGconn* conn = PQconnectdb(pg_url("postgres").c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQerrorMessage(conn);
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

}  // namespace

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

TestDatabase::TestDatabase(Backend backend) : backend_(backend) {
  // Shared by all instances in the process. A PostgreSQL instance takes two values, so the first
  // one has 0 in its folder name and 1 in its database name.
  static std::atomic<int> counter{0};
  std::random_device random;
  folder_ = std::filesystem::temp_directory_path() / ("tovalnex-server-test-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(counter++) + "-" + std::to_string(random()));
  std::filesystem::create_directories(folder_);
  if (backend == Backend::kSqlite) {
    location_ = (folder_ / "tovalnex.db").string();
    return;
  }
  if (env("TOVALNEX_TEST_PG_HOST").empty()) {
    missing_ = "no PostgreSQL server for the tests (run under tests/server/with-postgres.sh)";
    return;
  }
  pg_name_ = "tovalnex_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  if (std::string error = pg_admin("CREATE DATABASE " + pg_name_); !error.empty()) {
    missing_ = "cannot create a PostgreSQL database: " + error;
    // An empty name tells the destructor that there is no database to drop, and end_sessions that
    // there are no sessions to end.
    pg_name_.clear();
    return;
  }
  location_ = pg_url(pg_name_);
}

std::string TestDatabase::end_sessions() const {
  if (pg_name_.empty()) return "not a PostgreSQL database";
  // Connecting to the maintenance database keeps this session out of the ones selected by datname,
  // so it does not end itself.
  PGconn* conn = PQconnectdb(pg_url("postgres").c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    // The second argument waits (up to 60 s) until the session is gone, not only signalled.
    const char* name = pg_name_.c_str();
    PGresult* result =
        PQexecParams(conn, "SELECT bool_and(pg_terminate_backend(pid, 60000)) FROM pg_stat_activity WHERE datname = $1",
                     1, nullptr, &name, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      // bool_and over no rows is NULL, which counts as success: there was no session to end.
      // Otherwise the text form of true is "t".
      error = PQerrorMessage(conn);
    } else if (PQgetisnull(result, 0, 0) == 0 && std::string(PQgetvalue(result, 0, 0)) != "t") {
      error = "a session did not end";
    }
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

TestDatabase::~TestDatabase() {
  // FORCE ends sessions that are still connected, which would otherwise make the drop fail. The
  // returned error is dropped, as is the one from removing the folder, so cleanup does not fail a
  // test.
  if (!pg_name_.empty()) pg_admin("DROP DATABASE IF EXISTS " + pg_name_ + " WITH (FORCE)");
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void ServerTest::SetUp() {
  db_ = std::make_unique<TestDatabase>(GetParam());
  if (db_->location().empty()) {
    // FAIL and GTEST_SKIP both return from SetUp, so the store and server are not created.
    // TearDown still runs and has to cope with null members.
    if (env("TOVALNEX_REQUIRE_POSTGRES") == "1") FAIL() << db_->missing();
    GTEST_SKIP() << db_->missing();
  }
  auto store = open_store(db_->location());
  ASSERT_TRUE(store.ok()) << store.error();
  store_ = std::move(*store);
  // The plain tokens stay in alice_ and bob_ for the requests, while the store is given only their
  // hashes.
  for (auto [name, token] : {std::pair{"alice", &alice_}, std::pair{"bob", &bob_}}) {
    *token = *new_session_token();
    ASSERT_TRUE(store_->add_user(name, token_hash(*token), now_seconds(), false).ok());
  }
  start();
}

void ServerTest::TearDown() {
  stop();
  store_.reset();
  db_.reset();
}

void ServerTest::start(ServiceOptions options, HttpOptions http) {
  // Makes a second call a restart: assigning to serving_ while it is still joinable would
  // terminate the process. The store stays open, so its notes outlive the restart.
  stop();
  if (options.files_dir.empty()) options.files_dir = db_->folder() / "files";
  if (!options.clock) {
    // Read on each call, so a test can move the time without a restart. fake_now_ is atomic
    // because the test thread writes it while the server may be reading it.
    options.clock = [this] {
      Seconds fake = fake_now_.load();
      return fake != 0 ? fake : now_seconds();
    };
  }
  service_ = std::make_unique<Service>(*store_, options);
  // These three override whatever the caller passed in. Port 0 lets the system pick a free one,
  // which is read back after bind.
  http.host = "127.0.0.1";
  http.port = 0;
  http.log_requests = false;
  http_ = std::make_unique<HttpServer>(*service_, http);
  Status bound = http_->bind();
  // A failed bind returns here, before the thread starts, so stop has nothing to join.
  ASSERT_TRUE(bound.ok()) << bound.error();
  port_ = http_->port();
  serving_ = std::thread([this] { http_->run(); });
}

void ServerTest::stop() {
  // The order matters: run() has to end before the join can return, the thread uses http_ until
  // then, and http_ was built on *service_. Calling this twice, or before any start, does nothing.
  if (http_) http_->stop();
  if (serving_.joinable()) serving_.join();
  http_.reset();
  service_.reset();
}

Answer ServerTest::post_raw(const std::string& path, const std::string& body, const std::string& type) {
  // A client per call keeps no connection state between requests, so tests may call this from
  // several threads at once.
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(60));
  auto res = client.Post(path.c_str(), body, type.c_str());
  Answer answer;
  if (!res) {
    // Records the failure without ending the test; the caller gets status 0 and a null body.
    ADD_FAILURE() << "no answer to POST " << path << ": " << httplib::to_string(res.error());
    return answer;
  }
  answer.status = res->status;
  answer.reason = res->reason;
  answer.raw = res->body;
  // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing;
  // raw still holds the text.
  answer.body = Json::parse(res->body, nullptr, false);
  return answer;
}

Answer ServerTest::post(const std::string& path, const Json& body) { return post_raw(path, body.dump()); }

// Unlike post_raw, this leaves reason empty and keeps the client library's default read timeout.
Answer ServerTest::get(const std::string& path) {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get(path.c_str());
  Answer answer;
  if (!res) {
    ADD_FAILURE() << "no answer to GET " << path;
    return answer;
  }
  answer.status = res->status;
  answer.raw = res->body;
  answer.body = Json::parse(res->body, nullptr, false);
  return answer;
}

Json ServerTest::sync_body(const std::string& token, const Json& notes, const std::string& last_sync_at) const {
  return Json{{"action", "sync"},
              {"local_notes", notes},
              {"last_sync_at", last_sync_at},
              {"product_code", "TOVALNEX"},
              {"session_token", token}};
}

Answer ServerTest::sync(const std::string& token, const Json& notes, const std::string& last_sync_at) {
  return post("/api/v1/notes", sync_body(token, notes, last_sync_at));
}

// The id key here is clientId, while synced notes use client_id. The message carries no time, so
// the deletion's stamp is left to the server.
Answer ServerTest::remove(const std::string& token, const std::string& client_id) {
  return post(
      "/api/v1/notes",
      Json{{"action", "delete"}, {"clientId", client_id}, {"product_code", "TOVALNEX"}, {"session_token", token}});
}

// updated_at is passed on unparsed, so tests can send several time formats.
Json ServerTest::entry(const std::string& id, const std::string& updated_at, const std::string& title,
                       const std::string& content, int is_deleted) {
  return Json{{"client_id", id},      {"title", title},           {"content", content},      {"note_type", "text"},
              {"image_url", nullptr}, {"updated_at", updated_at}, {"is_deleted", is_deleted}};
}

// Anything but an array, such as the absent field of an error answer, gives an empty map. A
// repeated id keeps its last note, so the map's size counts distinct ids, not entries.
std::map<std::string, Json> by_id(const Json& pulled) {
  std::map<std::string, Json> out;
  if (!pulled.is_array()) return out;
  for (const Json& note : pulled) out[note.value("client_id", "")] = note;
  return out;
}

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes. The casts to unsigned char stop bytes from 0x80 up from being sign-extended into the
  // other bits.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  // One byte left: "M" is 0x4D, shifted to 0x4D0000, whose top two groups are 19 and 16, giving
  // "TQ==". Two left, as in "Ma", give 19, 22 and 4, so "TWE=".
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kDigits[(v >> shift) & 63];
    out += "=";
  }
  return out;
}

// A file that does not exist reads as empty, which wait_until_listening relies on while the child
// has yet to create its log.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn_command(const std::vector<std::string>& command, const std::filesystem::path& out,
                    const std::filesystem::path& err) {
  // Prepared before the fork: the child only calls what is safe there.
  std::vector<std::string> copy = command;
  // Holds pointers into the strings of copy, so copy must not change or go away before the exec.
  // execvp needs the closing null.
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // As from a login shell: what the server creates must not depend on the umask it inherits.
    umask(022);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process; 127 is the shell's code for a command not found.
    _exit(127);
  }
  return pid;
}

pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err,
            const std::vector<std::string>& runner) {
  // The runner's words come first: {"env", "A=1"} with {"serve"} runs env A=1, then the server
  // binary, then serve.
  std::vector<std::string> command = runner;
  command.emplace_back(TOVALNEX_SERVER_BIN);
  command.insert(command.end(), args.begin(), args.end());
  return spawn_command(command, out, err);
}

// Blocks until the child ends and reaps it. The result is the raw status, to be read with
// WIFEXITED and WEXITSTATUS, not an exit code.
int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int wait_until_listening(const std::filesystem::path& log) {
  static const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
  for (int i = 0; i < 600; ++i) {
    std::smatch match;
    // Needs a name of its own, since match keeps iterators into this string.
    std::string text = read_all(log);
    if (std::regex_search(text, match, listening)) return std::stoi(match[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the server did not start: " << read_all(log);
  return 0;
}

}  // namespace tovalnex::server::testing
