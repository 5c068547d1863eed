// tovalnex-server: the sync service of the Tovalnex note app, on SQLite or PostgreSQL.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/http_server.hpp"
#include "server/plain_text.hpp"
#include "server/secrets.hpp"
#include "server/service.hpp"
#include "server/store.hpp"
#include "server/timestamps.hpp"

namespace fs = std::filesystem;
using namespace tovalnex;
using namespace tovalnex::server;

namespace {

// The defaults named in this text are written by hand. Nothing ties them to the initial values in
// HttpOptions and ServiceOptions or to data_dir(), so a change to one needs a change here too.
constexpr const char* kUsage =
    "Usage:\n"
    "  tovalnex-server serve [--listen HOST:PORT] [--database FILE | postgresql://...] [--files DIR]\n"
    "                        [--tls-cert FILE --tls-key FILE] [--max-body BYTES] [--max-image BYTES]\n"
    "                        [--public-url URL] [--workers N] [--max-per-address N]\n"
    "                        [--max-pull-notes N]\n"
    "  tovalnex-server user add NAME [--encrypted] [--database ...]   prints the new session token\n"
    "  tovalnex-server user list [--database ...]\n"
    "  tovalnex-server user revoke NAME [--database ...]\n"
    "  tovalnex-server --help | --version\n"
    "\n"
    "NAME: 1 to 64 bytes of printable UTF-8 text, no space at either end.\n"
    "Defaults: --listen 127.0.0.1:8787; the database tovalnex.db in $XDG_DATA_HOME/tovalnex-server\n"
    "(~/.local/share/tovalnex-server); images in the folder files/ beside an SQLite database, and in\n"
    "a PostgreSQL database itself unless --files is given, so that several servers can share it.\n"
    "The app's API base for this server is http://HOST:PORT/api.\n"
    "--public-url: the address clients reach this server at (https://notes.example.org, a path\n"
    "allowed), used for every image address; behind a proxy that ends TLS, give it. Without it,\n"
    "image addresses use this server's scheme and the request's Host header.\n"
    "--workers: threads that handle whole requests (16 by default); reading them takes none.\n"
    "--max-per-address: open connections one client address may hold (1000 by default); behind a\n"
    "reverse proxy every client has the proxy's address, so give the proxy's own limit or more.\n"
    "--max-pull-notes: notes one sync answer brings at most (2000 by default; a second's changes\n"
    "travel whole); the app asks again at once for the rest.\n"
    "--encrypted: the account takes only end-to-end encrypted notes and images.\n";

// For a command line that cannot be understood: the reason, then the whole usage text, both on
// standard error. It returns 2, while fail() returns 1 for a well-formed command that could not be
// carried out, so a script can tell the two apart.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "tovalnex-server: %s\n\n%s", text.c_str(), kUsage);
  return 2;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "tovalnex-server: %s\n", text.c_str());
  return 1;
}

// An environment variable that is set but empty counts as unset, otherwise the path would start at
// the root. With neither variable the folder is relative to the working directory.
fs::path data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "tovalnex-server";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share/tovalnex-server";
  return fs::path("tovalnex-server");
}

// What split() makes of the command line. For "user add ann --database x.db" the words are user,
// add, ann and the options hold database = x.db. A flag is stored with an empty value, so it is
// tested with contains().
struct Arguments {
  std::vector<std::string> words;              // positional, in order
  std::map<std::string, std::string> options;  // --name value
};

// `flags` take no value.
std::optional<Arguments> split(int argc, char** argv, const std::vector<std::string>& known,
                               const std::vector<std::string>& flags, std::string& error) {
  // Options and words may be mixed in any order. An option given twice keeps its last value, since
  // each assignment replaces the one before. On failure `error` holds the text for usage_error()
  // and the result is empty.
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--")) {
      std::string name = arg.substr(2), value;
      // A flag must match whole: "--encrypted=yes" is not found here, goes on as a name with a
      // value, and is refused below as unknown.
      if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        out.options[name] = "";
        continue;
      }
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      } else if (i + 1 < argc) {
        // The next argument is the value whatever it looks like, even when it begins with "--".
        // Moving `i` on keeps it from being read again as a word.
        value = argv[++i];
      } else {
        error = "--" + name + " needs a value";
        return std::nullopt;
      }
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        error = "unknown option --" + name;
        return std::nullopt;
      }
      out.options[name] = value;
    } else {
      out.words.push_back(arg);
    }
  }
  return out;
}

std::string database_location(const Arguments& args) {
  auto found = args.options.find("database");
  if (found != args.options.end()) return found->second;
  return (data_dir() / "tovalnex.db").string();
}

// Creates the folder of a database file before the store is opened; a PostgreSQL address has none.
// The path is made absolute first because a bare "notes.db" has an empty parent path. A folder
// that cannot be made is not reported here: the result of open_store() decides.
Result<std::unique_ptr<Store>> open_for(const std::string& location) {
  if (!is_postgres_location(location)) {
    std::error_code ignored;
    fs::path parent = fs::absolute(location).parent_path();
    fs::create_directories(parent, ignored);
  }
  return open_store(location);
}

// A plain decimal number or nothing: signs, spaces and suffixes such as "16M" are refused. At most
// 15 digits are taken, leading zeros included, so the largest value is 999999999999999 and
// std::stoull cannot overflow. Zero passes, so callers that cannot use it check for it themselves.
std::optional<std::size_t> byte_count(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15)
    return std::nullopt;
  return static_cast<std::size_t>(std::stoull(text));
}

int serve(const Arguments& args) {
  // The command itself is words[0], so one word means nothing follows it.
  if (args.words.size() != 1) return usage_error("serve takes no other word");
  HttpOptions http;
  if (auto listen = args.options.find("listen"); listen != args.options.end()) {
    const std::string& value = listen->second;
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:8787" splits into "[::1]" and "8787", and the brackets are then taken off to leave
    // "::1".
    auto colon = value.rfind(':');
    if (colon == std::string::npos || colon + 1 == value.size()) return usage_error("--listen wants HOST:PORT");
    http.host = value.substr(0, colon);
    if (http.host.size() > 2 && http.host.front() == '[' && http.host.back() == ']') {
      http.host = http.host.substr(1, http.host.size() - 2);
    }
    auto port = byte_count(value.substr(colon + 1));
    if (!port || *port > 65535) return usage_error("--listen: bad port");
    http.port = static_cast<int>(*port);
  }
  if (auto v = args.options.find("tls-cert"); v != args.options.end()) http.tls_cert = v->second;
  if (auto v = args.options.find("tls-key"); v != args.options.end()) http.tls_key = v->second;
  // True when exactly one of the two is empty. Both empty means plain HTTP, which the start
  // message below relies on when it looks at the certificate alone.
  if (http.tls_cert.empty() != http.tls_key.empty()) return usage_error("--tls-cert and --tls-key go together");
  if (auto v = args.options.find("public-url"); v != args.options.end()) {
    auto url = normalize_public_url(v->second);
    if (!url) return usage_error(url.error());
    http.public_url = *url;
  }
  if (auto v = args.options.find("workers"); v != args.options.end()) {
    auto count = byte_count(v->second);
    if (!count || *count == 0 || *count > 1024) return usage_error("--workers wants a number from 1 to 1024");
    http.workers = static_cast<int>(*count);
  }
  if (auto v = args.options.find("max-per-address"); v != args.options.end()) {
    auto count = byte_count(v->second);
    if (!count || *count == 0) return usage_error("--max-per-address wants a number from 1");
    http.max_connections_per_address = *count;
  }
  ServiceOptions service_options;
  if (auto v = args.options.find("max-pull-notes"); v != args.options.end()) {
    auto count = byte_count(v->second);
    if (!count || *count == 0) return usage_error("--max-pull-notes wants a number from 1");
    service_options.pull_limit.notes = *count;
  }
  if (auto v = args.options.find("max-body"); v != args.options.end()) {
    auto bytes = byte_count(v->second);
    if (!bytes || *bytes == 0) return usage_error("--max-body wants a number of bytes");
    http.max_body_bytes = *bytes;
  }
  if (auto v = args.options.find("max-image"); v != args.options.end()) {
    auto bytes = byte_count(v->second);
    if (!bytes || *bytes == 0) return usage_error("--max-image wants a number of bytes");
    service_options.max_image_bytes = *bytes;
  }

  // Three cases for images: a folder named with --files wins for either database; PostgreSQL
  // without it keeps them in the database; SQLite without it uses "files" beside the database
  // file, so "notes.db" opened from /srv gives /srv/files.
  std::string location = database_location(args);
  if (auto v = args.options.find("files"); v != args.options.end()) {
    service_options.files_dir = v->second;
  } else if (is_postgres_location(location)) {
    // The server keeps nothing of its own: any number of them can serve one database. Images that
    // an earlier version wrote to its default folder are still served from there.
    service_options.images_in_database = true;
    service_options.files_dir = data_dir() / "files";
  } else {
    service_options.files_dir = fs::absolute(location).parent_path() / "files";
  }
  // The folder is made only when images are written to it. One that already exists is no error,
  // and a failure stops the start here rather than at the first upload.
  if (!service_options.images_in_database) {
    std::error_code made;
    fs::create_directories(service_options.files_dir, made);
    if (made) return fail("cannot create " + service_options.files_dir.string() + ": " + made.message());
  }

  // Signals are taken by one waiting thread, so they are blocked before any other thread starts.
  sigset_t stop_signals;
  // New threads inherit this mask, so SIGINT and SIGTERM stay pending for sigtimedwait() below
  // instead of ending the process. SIGPIPE is ignored because writing to a connection the client
  // has closed would otherwise kill the server.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Request bodies and answers of a megabyte or more get pages of their own, given back to the
  // system when they are freed: glibc would otherwise raise this threshold after the first such
  // free and serve later ones from its heap, whose high-water mark then stays.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);

  // Every connection is a descriptor: take what the system allows (the usual soft limit of 1,024
  // would end far below the connection limit), keeping some for the database and files.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // The limit is read again because setrlimit() may have failed; what counts is the value in
    // force. A limit of 4096 allows at most 3968 connections, and one of 256 or less allows 64. An
    // unlimited one leaves the default alone.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      http.max_connections =
          std::min<std::size_t>(http.max_connections, files.rlim_cur > 256 ? files.rlim_cur - 128 : 64);
    }
  }

  // Store, service and server are declared in this order so that they are destroyed in reverse,
  // each before the one it was built on. Failures return before the waiter thread exists: leaving
  // with a thread not yet joined would end the process through std::terminate.
  auto store = open_for(location);
  if (!store) return fail(store.error());
  Service service(**store, service_options);
  HttpServer server(service, http);
  if (Status bound = server.bind(); !bound) return fail(bound.error());

  // The waiter also looks, now and then, whether the server ended by itself (listening failed).
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    while (!ended) {
      timespec wait{0, 200'000'000L};
      // Returns the signal's number, or -1 after 200 ms without one, and the loop then looks at
      // `ended` again.
      int signal = sigtimedwait(&stop_signals, nullptr, &wait);
      if (signal > 0) {
        std::fprintf(stderr, "tovalnex-server: stopping (signal %d)\n", signal);
        server.stop();
        return;
      }
    }
  });
  std::fprintf(stderr, "tovalnex-server %s listening on %s://%s:%d, database %s\n", TOVALNEX_VERSION,
               http.tls_cert.empty() ? "http" : "https", http.host.c_str(), server.port(),
               is_postgres_location(location) ? "PostgreSQL" : location.c_str());
  server.run();
  // Set after run() returns, for the case where no signal came: the waiter sees it within about
  // 200 ms. The join must come before this function returns, since the thread uses its local
  // variables by reference.
  ended = true;
  waiter.join();
  return 0;
}

// Carries out add, list and revoke. The command line is checked in full before the store is
// opened, so a mistyped command does not create a database.
int user(const Arguments& args) {
  if (args.words.size() < 2) return usage_error("user wants add, list or revoke");
  const std::string& verb = args.words[1];
  const bool named = verb == "add" || verb == "revoke";
  // words[0] is "user" itself, so add and revoke need three words and list two. Past this check
  // the verb is one of the three, which lets the code after add and revoke be the list without a
  // further test.
  if ((named && args.words.size() != 3) || (verb == "list" && args.words.size() != 2) || (!named && verb != "list")) {
    return usage_error("user add NAME | user list | user revoke NAME");
  }
  // Only new names are checked: revoking looks a name up, and must reach an account that an older
  // server let in with any name.
  if (verb == "add") {
    if (auto problem = account_name_problem(args.words[2])) return usage_error(*problem);
  } else if (named && args.words[2].empty()) {
    return usage_error("the name is empty");
  }
  auto store = open_for(database_location(args));
  if (!store) return fail(store.error());

  if (verb == "add") {
    // Only the token's hash goes to the store. The token is printed after add_user() has
    // succeeded, so a token that appears on standard output belongs to a stored account.
    auto token = new_session_token();
    if (!token) return fail(token.error());
    if (Status added =
            (*store)->add_user(args.words[2], token_hash(*token), now_seconds(), args.options.contains("encrypted"));
        !added) {
      return fail(added.error());
    }
    // The token alone on standard output: scripts read it from there. It is shown this once.
    std::printf("%s\n", token->c_str());
    return 0;
  }
  if (verb == "revoke") {
    if (Status revoked = (*store)->revoke_user(args.words[2], now_seconds()); !revoked) {
      return fail("no active account named " + loggable(args.words[2]));
    }
    return 0;
  }
  auto users = (*store)->users();
  if (!users) return fail(users.error());
  for (const User& u : *users) {
    // loggable: a name stored before names were checked cannot forge a line either.
    std::printf("%s\t%s\t%s\n", loggable(u.name).c_str(), u.revoked_at ? "revoked" : "active",
                format_client_time(u.created_at).c_str());
  }
  return 0;
}

int run_command(int argc, char** argv) {
  // Looked for before anything is parsed, so help and version work without a command and beside
  // options that split() would refuse.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("tovalnex-server %s\n", TOVALNEX_VERSION);
      return 0;
    }
  }
  std::string error;
  auto args = split(argc, argv,
                    {"listen", "database", "files", "tls-cert", "tls-key", "max-body", "max-image", "public-url",
                     "workers", "max-per-address", "max-pull-notes"},
                    {"encrypted"}, error);
  if (!args) return usage_error(error);
  if (args->words.empty()) return usage_error("a command is needed");
  // Notes, tokens' hashes and images are the users' own: whatever the server creates (the data
  // folders, the SQLite database and its -wal and -shm files, the images) is for its owner only,
  // outside systemd (whose unit sets UMask=0077) too.
  umask(077);
  if (args->words[0] == "serve") {
    if (args->options.contains("encrypted")) return usage_error("--encrypted belongs to user add");
    return serve(*args);
  }
  if (args->words[0] == "user") {
    // Options that only serve uses are refused, not silently ignored. --encrypted passes for "user
    // add" alone.
    for (const auto& [name, value] : args->options) {
      if (name == "encrypted" && args->words.size() > 1 && args->words[1] == "add") continue;
      if (name != "database") return usage_error("user takes only --database (and user add --encrypted)");
    }
    return user(*args);
  }
  return usage_error("unknown command " + args->words[0]);
}
}  // namespace

int main(int argc, char** argv) {
  // Exceptions that reach this point, such as a std::filesystem error or a failed allocation,
  // become one message and exit status 1 instead of an abort.
  try {
    return run_command(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovalnex-server: %s\n", e.what());
    return 1;
  }
}
