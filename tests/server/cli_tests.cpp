// The tovalnex-server executable: its command line, its accounts, a clean stop, and what a
// SIGKILL in the middle of a stream of syncs leaves behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "server/secrets.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

// What one finished command left behind. The status is the raw wait status, to be taken apart with
// WIFEXITED and WEXITSTATUS; only a normal exit with code 0 makes it 0, which is why some tests
// compare it with 0 directly.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// The exit status, or nothing when the process is still running once `running` holds (or after
// `seconds`).
std::optional<int> wait_at_most(pid_t pid, int seconds, const std::function<bool()>& running) {
  // Twenty rounds of 50 ms make a second, so 60 seconds are 1200 rounds, plus whatever `running`
  // costs each time.
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    // WNOHANG looks without blocking. A returned status means the child has been reaped, so the
    // caller must not wait for or signal that pid again; when nothing is returned, the child is
    // still the caller's to kill and reap.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (running()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Gives each test its own database and follows one server through server_. A test that stops the
// server itself sets server_ back to -1 after waiting for it; otherwise TearDown would signal a
// pid that was already reaped and may by then belong to another process.
class ExecutableTest : public ::testing::Test {
 protected:
  virtual Backend backend() const = 0;
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(backend());
    if (db_->location().empty()) {
      // An empty location means the backend cannot be used here. That normally skips the test, but
      // with the variable set to 1 it fails, so that a run meant to cover PostgreSQL cannot pass
      // by skipping it.
      const char* require = std::getenv("TOVALNEX_REQUIRE_POSTGRES");
      if (require && std::string(require) == "1") FAIL() << db_->missing();
      GTEST_SKIP() << db_->missing();
    }
  }
  void TearDown() override {
    // The guard matters beyond tidiness: kill with a pid of -1 signals every process this user may
    // signal.
    if (server_ > 0) {
      kill(server_, SIGKILL);
      wait_for(server_);
    }
  }

  // Blocks until the command ends, so `serve` may go through here only where it is expected to
  // stop by itself. The two output files are shared by all runs of a test, but their text is
  // copied into the result, so an earlier result stays valid after a later run.
  Finished run(const std::vector<std::string>& args) {
    auto out = db_->folder() / "out.txt", err = db_->folder() / "err.txt";
    Finished result;
    result.status = wait_for(spawn(args, out, err));
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
  }

  // Starts `serve` on a free port and waits until it listens.
  int serve() { return serve_with({"--database", db_->location(), "--files", (db_->folder() / "files").string()}); }
  int serve_with(const std::vector<std::string>& options) {
    // Each start gets its own log, serve-1.log and then serve-2.log, so that waiting for a
    // restarted server cannot be satisfied by the line its predecessor wrote.
    auto log = db_->folder() / ("serve-" + std::to_string(++serves_) + ".log");
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    server_ = spawn(args, db_->folder() / "serve.out", log);
    return wait_until_listening(log);
  }

  std::unique_ptr<TestDatabase> db_;
  pid_t server_ = -1;
  int serves_ = 0;
};

class CliTest : public ExecutableTest, public ::testing::WithParamInterface<Backend> {
 protected:
  Backend backend() const override { return GetParam(); }
};

// TLS does not depend on the database.
class TlsTest : public ExecutableTest {
 protected:
  Backend backend() const override { return Backend::kSqlite; }
};

// A database file of its own: SQLite only.
class SqliteFileTest : public ExecutableTest {
 protected:
  Backend backend() const override { return Backend::kSqlite; }
};

// The body of a sync request. An empty array of notes makes it a pure pull, and the mark says from
// when: "1970-01-01 00:00:00" is the earliest time the server takes, so it asks for everything the
// account holds.
Json sync_message(const std::string& token, const Json& notes, const std::string& mark) {
  return Json{{"action", "sync"},
              {"local_notes", notes},
              {"last_sync_at", mark},
              {"product_code", "TOVALNEX"},
              {"session_token", token}};
}

TEST(ServerCommandLine, HelpAndVersionAnswerWithoutStartingAnything) {
  // This test has no fixture, so it makes and removes its own folder; the process id in the name
  // keeps test processes running side by side apart.
  auto folder = std::filesystem::temp_directory_path() / ("tovalnex-cli-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (const char* flag : {"--help", "--version"}) {
    auto out = folder / "out", err = folder / "err";
    int status = wait_for(spawn({flag}, out, err));
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a crash
    // would otherwise be read as an exit code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << flag;
    std::string text = read_all(out);
    if (std::string(flag) == "--version") {
      EXPECT_EQ(text, std::string("tovalnex-server ") + TOVALNEX_VERSION + "\n");
    } else {
      EXPECT_NE(text.find("tovalnex-server serve [--listen HOST:PORT]"), std::string::npos) << text;
      EXPECT_NE(text.find("user add NAME"), std::string::npos);
    }
  }
  // A command line that is not understood exits with 2, while a command that was understood but
  // failed, such as adding a name twice, exits with 1.
  int status = wait_for(spawn({"frobnicate"}, folder / "out", folder / "err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_NE(read_all(folder / "err").find("unknown command"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST_P(CliTest, UserCommandsAndACleanStop) {
  Finished added = run({"user", "add", "dave", "--database", db_->location()});
  ASSERT_TRUE(WIFEXITED(added.status) && WEXITSTATUS(added.status) == 0) << added.err;
  // regex_match must cover the whole output, so a greeting or a second line would fail. The tests
  // that cut the token out with substr(0, 64) depend on this form.
  EXPECT_TRUE(std::regex_match(added.out, std::regex("[0-9a-f]{64}\n")))
      << "the token alone on one line: " << added.out;
  std::string token = added.out.substr(0, 64);

  Finished again = run({"user", "add", "dave", "--database", db_->location()});
  EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 1);
  // Nothing on standard output, so a script that captures the token cannot take an error for one.
  EXPECT_EQ(again.out, "");
  ASSERT_EQ(run({"user", "add", "erin", "--database", db_->location()}).status, 0);

  int port = serve();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  // The title and content are distinctive texts, because the end of the test searches the server's
  // log for them.
  Json note = Json::array({Json{{"client_id", "n"},
                                {"title", "bí mật"},
                                {"content", "nội dung riêng"},
                                {"note_type", "text"},
                                {"image_url", nullptr},
                                {"updated_at", "2026-12-14 10:00:00"},
                                {"is_deleted", 0}}});
  auto synced =
      client.Post("/api/v1/notes", sync_message(token, note, "1970-01-01 00:00:00").dump(), "application/json");
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->status, 200);

  // Revoked by a second process while the server runs. The same token was accepted a moment ago
  // and must now get 401, so the server has to notice the change without a restart.
  Finished revoked = run({"user", "revoke", "dave", "--database", db_->location()});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  Finished listed = run({"user", "list", "--database", db_->location()});
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("^dave\trevoked\t")));
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\nerin\tactive\t")));
  auto refused = client.Post("/api/v1/notes", sync_message(token, Json::array(), "1970-01-01 00:00:00").dump(),
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // A run of guesses from one address makes one line in the minute, not one each.
  for (int i = 0; i < 20; ++i) {
    auto guessed = client.Post("/api/v1/notes",
                               sync_message("guess-" + std::to_string(i), Json::array(), "1970-01-01 00:00:00").dump(),
                               "application/json");
    ASSERT_TRUE(guessed);
    EXPECT_EQ(guessed->status, 401);
  }

  // The default action of SIGTERM would end the process by signal and make WIFEXITED false, so
  // exit code 0 shows that the server handled the signal and shut down. The log is read only after
  // the wait, when nothing more can be added to it.
  kill(server_, SIGTERM);
  int status = wait_for(server_);
  server_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // One line per request, without the token or any note content.
  std::string log = read_all(db_->folder() / "serve-1.log");
  EXPECT_NE(log.find("POST /api/v1/notes 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/notes 401"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} refused session token from 127\\.0\\.0\\.1\n")))
      << log;
  // The revoked token and the 20 guesses make 21 refusals, each with a different token but all
  // from 127.0.0.1. One line for them shows that the limit does not depend on the token.
  std::size_t lines = 0;
  for (auto at = log.find("refused session token"); at != std::string::npos;
       at = log.find("refused session token", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1U) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("bí mật"), std::string::npos);
  EXPECT_EQ(log.find("nội dung"), std::string::npos);
}

TEST_P(CliTest, AccountNamesArePrintableTextThatCannotForgeALineOfTheList) {
  // The list prints one account per line with tabs between the fields, so the second name here
  // would add a whole row for mallory. \xc0\xaf spells "/" in two bytes where UTF-8 allows only
  // one. The U+009B literal is split because \x takes every hex digit after it, and "\x9b2J" would
  // be read as the escape \x9b2. The last name is one byte over the longest accepted below.
  const struct {
    const char* what;
    std::string name;
  } refused[] = {
      {"tab", "dave\tactive"},
      {"new line", "x\nmallory\tactive\t2026-01-01 00:00:00"},
      {"carriage return", "x\rmallory"},
      {"escape", "x\x1b[2Jmallory"},
      {"DEL", "x\x7f"},
      {"C1 next line U+0085", "x\xc2\x85mallory"},
      {"C1 CSI U+009B",
       "x\xc2\x9b"
       "2J"},
      {"line separator U+2028", "x\xe2\x80\xa8mallory"},
      {"paragraph separator U+2029", "x\xe2\x80\xa9mallory"},
      {"right-to-left override U+202E", "x\xe2\x80\xaeyrollam"},
      {"zero-width space U+200B", "da\xe2\x80\x8bve"},
      {"not UTF-8", "x\xff"},
      {"overlong UTF-8", "x\xc0\xaf"},
      {"leading space", " dave"},
      {"trailing space", "dave "},
      {"65 bytes", std::string(65, 'a')},
  };
  for (const auto& c : refused) {
    Finished result = run({"user", "add", c.name, "--database", db_->location()});
    // A refused name counts as a bad command line, hence 2 and not the 1 of a name already taken.
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 2) << c.what;
    EXPECT_NE(result.err.find("tovalnex-server: the name "), std::string::npos) << c.what << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.what;
  }
  // The other side of the rules: letters beyond ASCII, inner spaces, an emoji, punctuation, and
  // exactly 64 bytes.
  const std::string accepted[] = {"Nguyễn Văn An", std::string(64, 'a'), "an.b-c_d@example.org", "😀 emoji"};
  for (const std::string& name : accepted) {
    Finished added = run({"user", "add", name, "--database", db_->location()});
    EXPECT_EQ(added.status, 0) << name << ": " << added.err;
  }
  Finished listed = run({"user", "list", "--database", db_->location()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find('\t')));
  std::vector<std::string> expected(std::begin(accepted), std::end(accepted));
  // std::sort compares bytes, so "Nguyễn Văn An" comes first, N (0x4E) being below a (0x61), and
  // the emoji last. Both backends must list names in that order; one following a language's
  // collation would put Nguyễn after the names in a.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << "nothing refused was added: " << listed.out;
  Finished revoked = run({"user", "revoke", "Nguyễn Văn An", "--database", db_->location()});
  EXPECT_EQ(revoked.status, 0) << revoked.err;

  // A name stored before names were checked is listed with its unsafe characters replaced.
  {
    // Going through the store bypasses the check made by `user add`. The block closes the store
    // again before the next command opens the database.
    auto store = open_store(db_->location());
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE((*store)->add_user("old\nmallory\tactive", "hash-of-old", 0, false).ok());
  }
  listed = run({"user", "list", "--database", db_->location()});
  // The new line and the tab inside the name each become one "?", so the tab after "active" is the
  // real field separator and the next field is the account's true state.
  EXPECT_NE(listed.out.find("old?mallory?active\tactive\t"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("\nmallory"), std::string::npos) << listed.out;
  // Such an account can still be revoked by its name; a name that matches none is told safely.
  Finished old_revoked = run({"user", "revoke", "old\nmallory\tactive", "--database", db_->location()});
  EXPECT_EQ(old_revoked.status, 0) << old_revoked.err;
  Finished unknown = run({"user", "revoke", "x\x1b[2J", "--database", db_->location()});
  EXPECT_NE(unknown.status, 0);
  // Only the escape character is replaced; without it, "[2J" is ordinary text to a terminal
  // instead of an order to clear the screen.
  EXPECT_EQ(unknown.err, "tovalnex-server: no active account named x?[2J\n");
}

TEST_P(CliTest, UserAddEncryptedMakesAnAccountThatTakesOnlyCiphertext) {
  Finished plain = run({"user", "add", "frank", "--database", db_->location()});
  Finished sealed = run({"user", "add", "erin", "--encrypted", "--database", db_->location()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  auto store = open_store(db_->location());
  ASSERT_TRUE(store.ok()) << store.error();
  for (const auto& [added, encrypted] : {std::pair{&plain, false}, std::pair{&sealed, true}}) {
    // Users are looked up by the hash of their token, so the printed token is hashed first. The
    // answer is an optional inside a result, hence the two checks here and the double dereference
    // below.
    std::string token = added->out.substr(0, added->out.find('\n'));
    auto id = (*store)->user_by_token(token_hash(token));
    ASSERT_TRUE(id.ok() && id->has_value());
    auto account = (*store)->account(**id);
    ASSERT_TRUE(account.ok()) << account.error();
    EXPECT_EQ(account->encrypted, encrypted);
    EXPECT_FALSE(account->key_material) << "keys come from the first device";
  }
  // Both commands must refuse the option rather than ignore it. For `serve` that is also what lets
  // run return, since a server that started would keep it waiting.
  EXPECT_EQ(WEXITSTATUS(run({"serve", "--encrypted", "--database", db_->location()}).status), 2);
  EXPECT_EQ(WEXITSTATUS(run({"user", "list", "--encrypted", "--database", db_->location()}).status), 2);
}

TEST_P(CliTest, WhatTheServerCreatesIsForItsOwnerOnly) {
  // A data folder the server makes itself: the database (SQLite) and the images beside it.
  const std::filesystem::path data = db_->folder() / "data";
  // With SQLite the test gives no --files and expects the images in a "files" folder next to the
  // database. PostgreSQL has no file to put them beside, so the folder is named. In neither case
  // does the test create `data`, because the modes of what the program makes are the point.
  const bool sqlite = GetParam() == Backend::kSqlite;
  const std::string location = sqlite ? (data / "tovalnex.db").string() : db_->location();
  Finished added = run({"user", "add", "dave", "--database", location});
  ASSERT_EQ(added.status, 0) << added.err;
  std::vector<std::string> options = {"--database", location};
  if (!sqlite) options.insert(options.end(), {"--files", (data / "files").string()});
  int port = serve_with(options);
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  // Stores one image, so that the walk below has an image file to look at.
  Json upload{{"session_token", added.out.substr(0, 64)},
              {"product_code", "TOVALNEX"},
              {"image_base64", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUnBpeGVscw=="},
              {"filename", "paste.png"}};
  auto uploaded = client.Post("/api/v1/upload", upload.dump(), "application/json");
  ASSERT_TRUE(uploaded);
  ASSERT_EQ(uploaded->status, 200) << uploaded->body;

  // Looked at while the server runs, when SQLite's -wal and -shm files exist.
  std::map<std::string, std::filesystem::perms> made;
  made["."] = std::filesystem::status(data).permissions();
  for (const auto& item : std::filesystem::recursive_directory_iterator(data)) {
    std::string name = std::filesystem::relative(item.path(), data).string();
    // The server chooses the stored name, so it is folded into a fixed one that the expected set
    // can hold.
    if (name.starts_with("files/")) name = "files/IMAGE";
    // symlink_status gives the mode of the entry itself and does not follow a link to its target.
    made[name] = item.symlink_status().permissions();
  }
  // Compared as whole sets, so a file nobody expected fails the test just as a missing one does,
  // and a new file has to be listed here to have its mode accepted.
  std::set<std::string> expected = {".", "files", "files/IMAGE"};
  if (sqlite) expected.insert({"tovalnex.db", "tovalnex.db-wal", "tovalnex.db-shm"});
  std::set<std::string> names;
  for (const auto& [name, mode] : made) {
    names.insert(name);
    using std::filesystem::perms;
    // Whatever the owner may do is left out of the comparison: 0600 and 0700 leave nothing after
    // the mask, while 0640 leaves 0040 and fails.
    EXPECT_EQ(mode & (perms::group_all | perms::others_all), perms::none)
        << name << " is open to others: " << std::oct << static_cast<unsigned>(mode);
  }
  EXPECT_EQ(names, expected);
}

TEST_P(CliTest, EveryAcknowledgedSyncSurvivesASigkill) {
  Finished added = run({"user", "add", "dave", "--database", db_->location()});
  ASSERT_EQ(added.status, 0) << added.err;
  std::string token = added.out.substr(0, 64);
  int port = serve();
  ASSERT_GT(port, 0);

  // Only the writer touches this vector until it is joined, so it needs no lock. The main thread
  // follows the progress through the two atomics instead.
  std::vector<std::string> acknowledged;
  std::atomic<int> acks{0};
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    httplib::Client client("127.0.0.1", port);
    // A long timeout, so that a slow sync is not taken for the death of the server, which ends the
    // loop.
    client.set_read_timeout(std::chrono::seconds(60));
    for (int i = 0; i < 100000; ++i) {
      std::string id = "note-" + std::to_string(i);
      Json notes = Json::array({Json{{"client_id", id},
                                     {"title", id},
                                     {"content", std::string(2000, 'x')},
                                     {"note_type", "text"},
                                     {"image_url", nullptr},
                                     {"updated_at", "2026-12-14 10:00:00"},
                                     {"is_deleted", 0}}});
      auto res =
          client.Post("/api/v1/notes", sync_message(token, notes, "2026-12-14 10:00:00").dump(), "application/json");
      if (!res) break;  // the server is gone
      // With exceptions turned off, a body that was cut short parses to a discarded value, for
      // which is_object is false. A throw here would leave the thread and end the whole test
      // program.
      Json body = Json::parse(res->body, nullptr, false);
      if (res->status == 200 && body.is_object() && body.value("success", false)) {
        acknowledged.push_back(id);
        ++acks;
      }
    }
    writing = false;
  });
  // Killed in the middle of the stream: once 40 syncs were acknowledged (the bound is only for a
  // writer that stopped early).
  for (int i = 0; i < 12000 && acks < 40 && writing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // SIGKILL cannot be caught, so the server gets no chance to flush or close anything: what is
  // found later had left the process before the reply did. The system itself lives on, so this
  // covers the death of the process, not of the machine.
  kill(server_, SIGKILL);
  wait_for(server_);
  server_ = -1;
  // The join comes before the first read of `acknowledged`, and the writer is sure to end because
  // its next request finds no server.
  writer.join();
  ASSERT_GE(acknowledged.size(), 40u) << "the stream was under way when the server died";

  // Starts again on the same database and files. The port is chosen anew, hence the new client
  // below.
  port = serve();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/api/v1/notes", sync_message(token, Json::array(), "1970-01-01 00:00:00").dump(),
                         "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto pulled = by_id(Json::parse(res->body)["pulled"]);
  // Checked in one direction only: a note may have been stored although the kill cut off its
  // reply, so extra notes in the pull are no error.
  for (const std::string& id : acknowledged) EXPECT_EQ(pulled.count(id), 1u) << id << " was acknowledged, then lost";
}

TEST_F(TlsTest, ServesHttpsWithTheGivenCertificateAndKey) {
  auto cert = db_->folder() / "cert.pem", key = db_->folder() / "key.pem";
  // The -nodes option leaves the key without a passphrase, which a server started by a test could
  // not be asked for. The common name is the address that the client connects to.
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key.string() +
                     " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl (Debian package openssl) makes the test certificate";
  Finished added = run({"user", "add", "tls", "--database", db_->location()});
  ASSERT_EQ(added.status, 0) << added.err;

  auto log = db_->folder() / "tls.log";
  server_ = spawn({"serve", "--listen", "127.0.0.1:0", "--database", db_->location(), "--tls-cert", cert.string(),
                   "--tls-key", key.string()},
                  db_->folder() / "tls.out", log);
  static const std::regex listening(R"(listening on https://127\.0\.0\.1:(\d+))");
  std::smatch match;
  std::string text;
  // Up to 600 rounds of 50 ms, or 30 seconds. The search runs before each read, so the last text
  // read is searched only by the assertion below.
  for (int i = 0; i < 600 && !std::regex_search(text, match, listening); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = read_all(log);
  }
  // The match points into `text`, so `text` must stay unchanged for as long as match[1] is used.
  ASSERT_TRUE(std::regex_search(text, match, listening)) << text;
  httplib::SSLClient client("127.0.0.1", std::stoi(match[1]));
  // A self-signed certificate is its own issuer, so naming it as the authority lets the client
  // verify the server instead of skipping the check.
  client.set_ca_cert_path(cert.c_str());
  auto res =
      client.Post("/api/v1/notes", sync_message(added.out.substr(0, 64), Json::array(), "1970-01-01 00:00:00").dump(),
                  "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["success"], true);
  // Plain HTTP on the same port gets no answer.
  httplib::Client plain("127.0.0.1", std::stoi(match[1]));
  plain.set_read_timeout(std::chrono::seconds(5));
  auto refused = plain.Post("/api/v1/notes", "{}", "application/json");
  // A plain request is no TLS handshake, so the server drops the connection. The timeout above
  // bounds the wait should it stay open.
  EXPECT_FALSE(refused && refused->status == 200);

  // A key that does not load stops the server before it listens.
  Finished bad = run({"serve", "--listen", "127.0.0.1:0", "--database", db_->location(), "--tls-cert", cert.string(),
                      "--tls-key", (db_->folder() / "missing.pem").string()});
  // The first server is still running, but port 0 gives this one a port of its own, so a clash of
  // addresses cannot be the reason for the exit.
  EXPECT_TRUE(WIFEXITED(bad.status) && WEXITSTATUS(bad.status) == 1) << bad.err;
  EXPECT_NE(bad.err.find("cannot load the TLS certificate"), std::string::npos) << bad.err;
}

TEST_F(SqliteFileTest, ADatabaseItMayReadButNotWriteStopsTheServerWithOneClearSentence) {
  // File modes do not stop root: as root the server runs as the user nobody.
  const bool root = geteuid() == 0;
  std::vector<std::string> runner;
  if (root) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "running as root, and setpriv (util-linux), which runs the server as nobody, is missing";
    }
    // setpriv replaces itself with the server (runuser would stay as its parent), so that killing
    // the process it started kills the server.
    runner = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  // Hands a path to the server's user, or takes it away (root keeps it, the mode leaves reading).
  auto give = [&](const std::filesystem::path& path, bool writable, bool folder) {
    using std::filesystem::perms;
    // A folder needs the execute bits as well, or nothing inside it could be opened.
    const perms readable = folder ? perms(0755) : perms(0644);
    if (root) {
      // For root the owner decides: under 0644 or 0755 user 65534 can write what it owns and only
      // read what root owns.
      ASSERT_EQ(chown(path.c_str(), writable ? 65534 : 0, writable ? 65534 : 0), 0) << path;
      std::filesystem::permissions(path, readable);
    } else {
      // Without root the tester owns everything and the server runs as the same user, so the
      // owner's write bit decides: 0644 becomes 0444 and 0755 becomes 0555.
      std::filesystem::permissions(path, writable ? readable : readable & ~perms::owner_write);
    }
  };
  // The server's user has to pass through this folder to reach the ones made for each case.
  std::filesystem::permissions(db_->folder(), std::filesystem::perms(0755));
  const struct {
    const char* what;
    bool file_writable;
    // Counts separately from the file because SQLite creates the -wal and -shm files beside the
    // database: a writable file in a read-only folder must stop the server too.
    bool folder_writable;
  } cases[] = {
      {"file-read-only", false, true},  // this one used to start, then answer 500 to everything
      {"folder-read-only", true, false},
      {"both-read-only", false, false},
      {"writable", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder = db_->folder() / c.what, files = db_->folder() / (std::string(c.what) + "-files");
    const auto database = folder / "tovalnex.db";
    // Creates the database while everything is still writable; the permissions are changed only
    // afterwards.
    ASSERT_EQ(run({"user", "add", "dave", "--database", database.string()}).status, 0);
    std::filesystem::create_directories(files);
    // The image folder is writable in every case, so a server that stops does so because of the
    // database.
    give(files, true, true);
    give(database, c.file_writable, false);
    give(folder, c.folder_writable, true);

    const auto err = db_->folder() / (std::string(c.what) + ".err");
    pid_t server =
        spawn({"serve", "--listen", "127.0.0.1:0", "--database", database.string(), "--files", files.string()},
              db_->folder() / "out.txt", err, runner);
    // Until it listens or stops, whichever comes first; the bound is only for a server that does
    // neither.
    std::optional<int> status =
        wait_at_most(server, 60, [&] { return read_all(err).find("listening on") != std::string::npos; });
    // Without a status the process is still alive and has to be killed and reaped here, as
    // TearDown knows only server_. With a status, wait_at_most has already reaped it.
    if (!status) {
      kill(server, SIGKILL);
      wait_for(server);
    }
    const std::string text = read_all(err);
    // The control case: it shows that the change of user and of permissions does not by itself
    // keep the server from starting.
    if (c.file_writable && c.folder_writable) {
      EXPECT_FALSE(status.has_value()) << "the server's user can use a writable database: " << text;
      EXPECT_NE(text.find("listening on"), std::string::npos) << text;
      continue;
    }
    if (!status) {
      ADD_FAILURE() << "the server started on a database it cannot write: " << text;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    // Compared with the whole of standard error, so an extra line, such as a raw SQLite message,
    // would fail.
    EXPECT_EQ(text, "tovalnex-server: the database " + database.string() +
                        " is read-only to this user; the server must be able to write it and to create "
                        "tovalnex.db-wal and tovalnex.db-shm beside it (check the owner and mode of the file and its "
                        "folder)\n");
  }
}

// Runs each TEST_P of CliTest once per backend; SetUp decides what happens when one of them is
// unavailable.
INSTANTIATE_TEST_SUITE_P(Backends, CliTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
