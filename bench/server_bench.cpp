// The sync server under load, over loopback HTTP, in this process:
//  1. one sync message of 10,000 notes of which 100 changed, against the time to parse that
//     message (nlohmann, as the server does);
//  2. 20 clients, each its own account and a connection already open, syncing 1,000 notes each at
//     the same moment;
//  3. an empty sync (nothing sent, nothing changed since the mark) on an account of 10,000 notes,
//     against the same on an empty account.
// SQLite by default; --postgres URL for PostgreSQL (see bench/README.md). Loops are bounded in
// count and in time.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "server/http_server.hpp"
#include "server/secrets.hpp"
#include "server/service.hpp"
#include "server/store.hpp"
#include "server/timestamps.hpp"

using namespace tovalnex;
using namespace tovalnex::server;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNotes = 10000;
constexpr int kChanged = 100;
constexpr int kClients = 20;
constexpr int kNotesPerClient = 1000;
constexpr int kRepetitions = 7;
constexpr auto kTimeBudget = std::chrono::seconds(120);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A note of about 1 KB of HTML, like a short page of text.
Json note(const std::string& id, const std::string& updated_at) {
  std::string content = "<p>";
  while (content.size() < 1000) content += "Ghi chú số " + id + " có vài dòng chữ. ";
  content += "</p>";
  return Json{{"client_id", id},      {"title", "Ghi chú " + id}, {"content", content}, {"note_type", "text"},
              {"image_url", nullptr}, {"updated_at", updated_at}, {"is_deleted", 0}};
}

std::string message(const std::string& token, const Json& notes, const std::string& mark) {
  return Json{{"action", "sync"},
              {"local_notes", notes},
              {"last_sync_at", mark},
              {"product_code", "TOVALNEX"},
              {"session_token", token}}
      .dump();
}

std::string add_user(Store& store, const std::string& name) {
  std::string token = *new_session_token();
  if (Status added = store.add_user(name, token_hash(token), now_seconds(), false); !added) {
    std::fprintf(stderr, "add_user: %s\n", added.error().c_str());
    std::exit(1);
  }
  return token;
}

int post(httplib::Client& client, const std::string& body) {
  auto res = client.Post("/api/v1/notes", body, "application/json");
  if (!res || res->status != 200) {
    std::fprintf(stderr, "sync failed: %s\n",
                 res ? res->body.substr(0, 200).c_str() : httplib::to_string(res.error()).c_str());
    std::exit(1);
  }
  return res->status;
}

// A loopback connection opened before the clock starts. httplib listens with a backlog of 5:
// twenty clients connecting at the same moment overflow it, and the kernel's way out (a SYN sent
// again after 1 s, now and then a reset) would be timed instead of the server.
int open_connection(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// The sync message on that connection, the whole answer read, the connection closed.
void post_on(int fd, int port, const std::string& body) {
  std::string request = "POST /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      std::perror("send");
      std::exit(1);
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  if (!answer.starts_with("HTTP/1.1 200 ")) {
    std::fprintf(stderr, "sync failed: %s\n", answer.substr(0, 300).c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string location;
  auto folder = std::filesystem::temp_directory_path() / ("tovalnex-server-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  if (argc == 3 && std::string(argv[1]) == "--postgres") {
    location = argv[2];
  } else if (argc == 1) {
    location = (folder / "bench.db").string();
  } else {
    std::fprintf(stderr, "usage: server_bench [--postgres URL]\n");
    return 2;
  }
  auto opened = open_store(location);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  Store& store = **opened;
  ServiceOptions options;
  options.files_dir = folder / "files";
  Service service(store, options);
  HttpOptions http;
  http.port = 0;
  http.log_requests = false;
  HttpServer server(service, http);
  if (Status bound = server.bind(); !bound) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  std::thread serving([&] { server.run(); });
  const int port = server.port();
  const auto deadline = Clock::now() + kTimeBudget;
  const std::string run_id = std::to_string(now_seconds());
  std::printf("backend: %s\n", is_postgres_location(location) ? "PostgreSQL" : "SQLite");

  // 1. 10,000 notes, 100 changed.
  {
    std::string token = add_user(store, "big-" + run_id);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    Json notes = Json::array();
    for (int i = 0; i < kNotes; ++i) notes.push_back(note("n" + std::to_string(i), "2026-01-01 00:00:00"));
    post(client, message(token, notes, "1970-01-01 00:00:00"));  // the server now holds all of them

    std::vector<double> parse_ms, server_ms;
    std::size_t bytes = 0;
    for (int rep = 0; rep < kRepetitions && Clock::now() < deadline; ++rep) {
      // Each repetition changes another 100 notes to a later second, so that each stores 100.
      const std::string later = format_client_time(parse_time("2026-01-01 00:00:00").value() + 1 + rep);
      for (int i = 0; i < kChanged; ++i) notes[static_cast<std::size_t>(rep * kChanged + i)]["updated_at"] = later;
      std::string body = message(token, notes, format_client_time(now_seconds()));
      bytes = body.size();
      auto start = Clock::now();
      Json parsed = Json::parse(body);
      parse_ms.push_back(ms_since(start));
      if (parsed.size() != 5) return 1;
      start = Clock::now();
      post(client, body);
      server_ms.push_back(ms_since(start));
    }
    double parse = median(parse_ms), serve = median(server_ms);
    std::printf(
        "10,000 notes (%.1f MB), 100 changed: parse %.1f ms, server round trip %.1f ms, ratio %.2f (%zu runs)\n",
        static_cast<double>(bytes) / 1e6, parse, serve, serve / parse, server_ms.size());
  }

  // 2. 20 clients x 1,000 notes at once.
  {
    std::vector<std::string> tokens;
    for (int c = 0; c < kClients; ++c) tokens.push_back(add_user(store, "client-" + std::to_string(c) + "-" + run_id));
    std::vector<double> round_ms, slowest_ms;
    for (int rep = 0; rep < kRepetitions && Clock::now() < deadline; ++rep) {
      // Every round stores each client's 1,000 notes again (a later second).
      const std::string stamp = format_client_time(parse_time("2026-01-01 00:00:00").value() + rep);
      std::vector<std::string> bodies;
      for (int c = 0; c < kClients; ++c) {
        Json notes = Json::array();
        for (int i = 0; i < kNotesPerClient; ++i) notes.push_back(note("c" + std::to_string(i), stamp));
        bodies.push_back(message(tokens[static_cast<std::size_t>(c)], notes, "1970-01-01 00:00:00"));
      }
      std::vector<double> answer_ms(kClients);
      std::barrier start_line(kClients + 1);
      std::vector<std::thread> clients;
      // One after the other, well within the 5 s the server waits for a request on a new connection.
      std::vector<int> connections(kClients);
      for (int& connection : connections) connection = open_connection(port);
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          start_line.arrive_and_wait();
          auto start = Clock::now();
          post_on(connections[static_cast<std::size_t>(c)], port, bodies[static_cast<std::size_t>(c)]);
          answer_ms[static_cast<std::size_t>(c)] = ms_since(start);
        });
      }
      start_line.arrive_and_wait();
      auto start = Clock::now();
      for (auto& client : clients) client.join();
      round_ms.push_back(ms_since(start));
      slowest_ms.push_back(*std::max_element(answer_ms.begin(), answer_ms.end()));
    }
    double round = median(round_ms);
    std::printf(
        "20 clients x 1,000 notes at once: round %.0f ms, %.0f notes/s, %.1f syncs/s, slowest answer %.0f ms "
        "(medians of %zu rounds; worst slowest %.0f ms)\n",
        round, kClients * kNotesPerClient / (round / 1000), kClients / (round / 1000), median(slowest_ms),
        round_ms.size(), *std::max_element(slowest_ms.begin(), slowest_ms.end()));
  }

  // 3. An empty sync on a full account and on an empty one, in turn on one kept-alive connection.
  {
    std::string full = add_user(store, "full-" + run_id);
    std::string empty = add_user(store, "empty-" + run_id);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    Json notes = Json::array();
    for (int i = 0; i < kNotes; ++i) notes.push_back(note("n" + std::to_string(i), "2026-01-01 00:00:00"));
    post(client, message(full, notes, "1970-01-01 00:00:00"));
    // Marks a minute ahead: nothing has changed since, on either account.
    const std::string mark = format_client_time(now_seconds() + 60);
    const std::string on_full = message(full, Json::array(), mark);
    const std::string on_empty = message(empty, Json::array(), mark);
    constexpr int kEmptySyncs = 200;
    std::vector<double> full_ms, empty_ms;
    for (int rep = 0; rep < kRepetitions && Clock::now() < deadline; ++rep) {
      for (auto [body, times] : {std::pair{&on_full, &full_ms}, std::pair{&on_empty, &empty_ms}}) {
        auto start = Clock::now();
        for (int i = 0; i < kEmptySyncs; ++i) post(client, *body);
        times->push_back(ms_since(start) / kEmptySyncs);
      }
    }
    const double on_full_ms = median(full_ms), on_empty_ms = median(empty_ms);
    std::printf(
        "empty sync: %.3f ms on an account of 10,000 notes, %.3f ms on an empty one, ratio %.2f (%zu runs of %d)\n",
        on_full_ms, on_empty_ms, on_full_ms / on_empty_ms, full_ms.size(), kEmptySyncs);
  }

  server.stop();
  serving.join();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
