// What a hostile client can send: nesting without end, bodies that slip past the size limit in
// another framing, sockets that trickle, forged Host headers. None of it may end the process,
// hold a worker, or get past a limit; every refusal is a JSON answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "server/secrets.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A plain TCP connection to the server, for what an HTTP client library would not send.
class Raw {
 public:
  // `from`: the local address to connect from (any of 127.0.0.0/8 reaches the server).
  explicit Raw(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Raw() { ::close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    // The kernel may take only part of a large request, so whatever was accepted is cut off the
    // front and the rest is sent again until nothing remains.
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the test process. With it, the call just fails.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one answer (headers and a Content-Length body) or what came before the connection
  // closed or `timeout` passed.
  std::string answer(std::chrono::milliseconds timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      auto head_end = received_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        auto at = received_.find("Content-Length: ");
        std::size_t length = at == std::string::npos ? 0 : std::stoul(received_.substr(at + 16));
        if (received_.size() >= head_end + 4 + length) {
          std::string out = received_.substr(0, head_end + 4 + length);
          received_.erase(0, out.size());
          return out;
        }
      }
      if (!read_some(deadline)) return std::exchange(received_, {});
    }
  }

  // Whether the server sent something (left unread) before `timeout`.
  bool answering_within(std::chrono::milliseconds timeout) {
    pollfd wait{fd_, POLLIN, 0};
    return ::poll(&wait, 1, static_cast<int>(timeout.count())) > 0;
  }

  // Whether the server gave up on the connection (closed or reset it) before `timeout`, without
  // reading what it sent.
  bool cut_off_within(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd wait{fd_, POLLRDHUP, 0};
      if (::poll(&wait, 1, static_cast<int>(left)) > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        return true;
    }
  }

  // Whether the server closed the connection (EOF or reset) before `timeout`, reading and
  // dropping whatever it sent.
  bool closed_within(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      // read_some returns false both when time runs out and when the connection ends. eof_ tells
      // the two apart, so a timeout is not mistaken for a close.
      if (!read_some(deadline)) return eof_;
    }
    return eof_;
  }

 private:
  bool read_some(Clock::time_point deadline) {
    // The cast drops fractions, so less than a millisecond left counts as expired. This also keeps
    // a negative value from reaching poll, which would take it as waiting forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both end the read without setting eof_. A hangup or
    // reset wakes poll although only POLLIN was asked for, and recv then reports it.
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // recv gives 0 for an orderly close and -1 for a reset; both count as the server having
    // closed.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string received_;
};

// "HTTP/1.1 " is 9 characters, so the code sits at positions 9 to 11 and a usable answer has at
// least 12. Anything else gives 0, which matches no status a test expects.
int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The last argument turns parse exceptions off: a body that is not JSON becomes a discarded value,
// and an answer with no blank line becomes null.
Json body_of(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? Json() : Json::parse(answer.substr(at + 4), nullptr, false);
}

// Each extra header must bring its own line ending, because the final "\r\n" here is the blank
// line that ends the head. An empty string is fine and leaves just the three fixed headers.
std::string post_head(const std::string& path, const std::string& extra_headers) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra_headers + "\r\n";
}

// The length is counted from the body in bytes, so a case that needs a false or missing length has
// to build its head with post_head instead.
std::string with_length(const std::string& path, const std::string& body, const std::string& extra = "") {
  return post_head(path, extra + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

// Cuts the body into pieces of `chunk` bytes, each after its size in hex, and ends with the
// zero-size chunk. Ten bytes in chunks of 4 go out as sizes 4, 4, 2 and 0. `chunk` must not be 0,
// or the loop would not advance.
std::string chunked(const std::string& body, std::size_t chunk) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    std::size_t n = std::min(chunk, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body, at, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Connections that each send `request` one byte every 200 ms, all of it but its last byte: none of
// them is ever whole, so the server can only give up on them.
class Trickles {
 public:
  Trickles(int port, const std::string& request, int count) : request_(request) {
    for (int i = 0; i < count; ++i) {
      sockets.push_back(std::make_unique<Raw>(port));
      sockets.back()->send(request_.substr(0, 10));
    }
    thread_ = std::thread([this] {
      for (std::size_t at = 10; !stopped_ && at + 1 < request_.size(); ++at) {
        for (auto& raw : sockets) raw->send(request_.substr(at, 1));
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~Trickles() {
    stopped_ = true;
    thread_.join();
  }
  Trickles(const Trickles&) = delete;
  Trickles& operator=(const Trickles&) = delete;

  bool connected() const {
    return std::all_of(sockets.begin(), sockets.end(), [](const auto& raw) { return raw->connected(); });
  }

  std::vector<std::unique_ptr<Raw>> sockets;

 private:
  const std::string request_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

class HostileTest : public ServerTest {
 protected:
  // The answer to one raw request on a fresh connection.
  std::string exchange(const std::string& request, std::chrono::milliseconds timeout = 60s) {
    Raw raw(port_);
    EXPECT_TRUE(raw.connected());
    raw.send(request);
    return raw.answer(timeout);
  }

  // A normal sync still works: the server is up and serving.
  void expect_serving() {
    Answer answer = sync(alice_, Json::array({entry("alive", "2026-12-14 10:00:00")}));
    EXPECT_EQ(answer.status, 200) << answer.raw;
  }
};

TEST_P(HostileTest, NestingPastTheLimitGetsA400WhereverItIs) {
  const std::size_t deep = 50'000;
  const std::string token = R"("product_code":"TOVALNEX","session_token":")" + alice_ + R"(","action":"sync")";
  std::string objects;
  // Each round opens one more object. With a depth of 3 the finished text would be
  // {"a":{"a":{"a":1}}}.
  for (std::size_t i = 0; i < deep; ++i) objects += R"({"a":)";
  objects += "1" + std::string(deep, '}');
  // The depth counts the outer object, so kMaxBodyDepth arrays inside it make one level too many.
  // The other cases vary the bracket type, the place, whether the nesting is closed, and whether a
  // valid token comes first, since none of these may change the answer.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"arrays, no token", R"({"x":)" + std::string(deep, '[') + std::string(deep, ']') + R"(,"y":1})"},
      {"objects, no token", R"({"x":)" + objects + "}"},
      {"arrays, two million deep", R"({"x":)" + std::string(2'000'000, '[') + std::string(2'000'000, ']') + "}"},
      {"arrays, unclosed", R"({"x":)" + std::string(deep, '[')},
      {"arrays after a valid token", "{" + token + R"(,"x":)" + std::string(deep, '[') + std::string(deep, ']') + "}"},
      {"inside a note", "{" + token + R"(,"local_notes":[{"client_id":"n","updated_at":"2026-12-14 10:00:00","x":)" +
                            std::string(deep, '[') + std::string(deep, ']') + "}]}"},
      {"just past the limit",
       "{" + token + R"(,"x":)" + std::string(kMaxBodyDepth, '[') + std::string(kMaxBodyDepth, ']') + "}"},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/api/v1/notes", "/api/v1/upload"}) {
      Answer answer = post_raw(path, c.body);
      EXPECT_EQ(answer.status, 400) << c.name << " " << path;
      EXPECT_EQ(answer.body.value("message", ""), texts::kTooDeep) << c.name << " " << path;
    }
  }
  // Nesting the protocol does not use, but within the limit, is skipped like any other member.
  Answer within = post_raw("/api/v1/notes", "{" + token + R"(,"x":)" + std::string(kMaxBodyDepth - 1, '[') +
                                                std::string(kMaxBodyDepth - 1, ']') + "}");
  // The outer object plus kMaxBodyDepth - 1 arrays is exactly kMaxBodyDepth levels, the deepest
  // body still accepted. Together with the "just past the limit" case this pins the boundary from
  // both sides.
  EXPECT_EQ(within.status, 200) << within.raw;
  expect_serving();
}

TEST_P(HostileTest, BytesAfterANulAreNotIgnored) {
  const std::string valid =
      sync_body(alice_, Json::array({entry("n", "2026-12-14 10:00:00")}), "1970-01-01 00:00:00").dump();
  // The NUL is built with std::string(1, '\0') because a "\0" literal would convert to an empty
  // string. A parser that stopped at the NUL would accept the first two bodies as the valid sync
  // in front of it.
  for (const std::string& body : {valid + std::string(1, '\0') + "{{{", valid + std::string(1, '\0'),
                                  std::string(1, '\0') + valid, valid + " x"}) {
    Answer answer = post_raw("/api/v1/notes", body);
    EXPECT_EQ(answer.status, 400) << answer.raw;
    EXPECT_EQ(answer.body.value("message", ""), texts::kNotJson);
  }
  // Syncs again with no notes and looks for the id in what comes back, so a body that was refused
  // but stored anyway would show up here.
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"]).count("n"), 0u) << "nothing was stored";
}

TEST_P(HostileTest, TheBodyLimitHoldsHoweverTheBodyArrives) {
  HttpOptions http;
  http.max_body_bytes = 1024 * 1024;
  // Far beyond what the test waits for an answer: a refusal that comes at all came without
  // waiting for the body that was never sent.
  http.request_timeout = std::chrono::hours(1);
  start({}, http);
  const Json big_note = Json::array({entry("big", "2026-12-14 10:00:00", "t", std::string(5 * 1024 * 1024, 'x'))});
  const std::string big = sync_body(alice_, big_note, "1970-01-01 00:00:00").dump();
  const Json fitting_note = Json::array({entry("fits", "2026-12-14 10:00:00", "t", std::string(900 * 1024, 'y'))});
  const std::string fitting = sync_body(alice_, fitting_note, "1970-01-01 00:00:00").dump();

  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"chunked, 5 MiB", post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + chunked(big, 64 * 1024), 413},
      {"chunked, one chunk declared past the limit",
       post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + "200000\r\n", 413},
      {"gzip", with_length("/api/v1/notes", std::string("\x1f\x8b\x08\0\0\0\0\0", 8), "Content-Encoding: gzip\r\n"),
       415},
      {"gzip on an upload", with_length("/api/v1/upload", "{}", "Content-Encoding: gzip\r\n"), 415},
      {"deflate, chunked", post_head("/api/v1/notes", "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n"),
       415},
      {"a length of a petabyte, no body", post_head("/api/v1/notes", "Content-Length: 1000000000000000\r\n"), 413},
      {"a length of 20 digits", post_head("/api/v1/notes", "Content-Length: 99999999999999999999\r\n"), 413},
      {"a length just past the limit, no body", post_head("/api/v1/notes", "Content-Length: 1048577\r\n"), 413},
      {"length and chunked together",
       post_head("/api/v1/notes", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
      {"two different lengths", post_head("/api/v1/notes", "Content-Length: 2\r\nContent-Length: 3\r\n") + "{}", 400},
      {"a transfer coding other than chunked", post_head("/api/v1/notes", "Transfer-Encoding: gzip, chunked\r\n"), 501},
      {"a chunk size that is not hex", post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + "zz\r\n", 400},
      // Framing a proxy in front may read otherwise: refused, not guessed at.
      {"a chunk size line ending in a bare LF",
       post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + "2\n{}\r\n0\r\n\r\n", 400},
      {"chunk data ending in a bare LF",
       post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + "2\r\n{}\n0\r\n\r\n", 400},
      {"a chunk extension", post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + "2;x=y\r\n{}\r\n0\r\n\r\n",
       400},
      {"a trailer that is not a field",
       post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\nnot a field\r\n\r\n", 400},
      {"trailers past the header bound",
       post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n" +
           [] {
             std::string many;
             for (int i = 0; i < 4000; ++i) many += "X-T" + std::to_string(i) + ": v\r\n";
             return many;
           }() +
           "\r\n",
       431},
      {"chunked in HTTP/1.0",
       "POST /api/v1/notes HTTP/1.0\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    std::string answer = exchange(c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    EXPECT_EQ(body_of(answer).value("success", true), false) << c.name;
  }
  // Within the limit, a chunked body is read like any other.
  std::string fits = exchange(post_head("/api/v1/notes", "Transfer-Encoding: chunked\r\n") + chunked(fitting, 1000));
  EXPECT_EQ(status_of(fits), 200) << fits.substr(0, 300);
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  EXPECT_EQ(pulled.count("big"), 0u) << "the 5 MiB note was not stored";
  ASSERT_EQ(pulled.count("fits"), 1u);
  EXPECT_EQ(pulled["fits"]["content"].get<std::string>().size(), 900u * 1024);
}

TEST_P(HostileTest, SlowClientsNeitherStallOthersNorStayForever) {
  // Long enough that a trickle goes on for the whole test (hours at five bytes a second).
  const Json note = Json::array({entry("slow", "2026-12-14 10:00:00", "t", std::string(64 * 1024, 'x'))});
  const std::string request = with_length("/api/v1/notes", sync_body(alice_, note, "1970-01-01 00:00:00").dump());
  HttpOptions http;
  http.workers = 2;
  http.min_bytes_per_second = 1024;
  {
    // No trickle can end while the others are served: none is ever whole, and the server would
    // give up on one only after an hour.
    http.request_timeout = std::chrono::hours(1);
    start({}, http);
    Trickles slow(port_, request, 8);  // four times the workers
    ASSERT_TRUE(slow.connected());
    for (int i = 0; i < 5; ++i) expect_serving();
  }

  // A trickle gets 408 and the connection closes once its time is up, though bytes keep coming.
  http.request_timeout = 1s;
  start({}, http);
  {
    Trickles slow(port_, request, 8);
    ASSERT_TRUE(slow.connected());
    for (auto& raw : slow.sockets) {
      std::string answer = raw->answer(60s);
      EXPECT_EQ(status_of(answer), 408) << answer.substr(0, 200);
      EXPECT_EQ(body_of(answer).value("message", ""), texts::kTooSlow);
      EXPECT_TRUE(raw->closed_within(30s));
    }
  }

  // A connection that never sends a byte is closed after the idle time.
  http.idle_timeout = 500ms;
  start({}, http);
  Raw silent(port_);
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.closed_within(30s));
  expect_serving();
}

TEST_P(HostileTest, IdleSocketsCannotFillTheServer) {
  HttpOptions http;
  http.max_connections = 16;
  start({}, http);
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The listening socket hands connections over in the order they were made: the server holds all
  // sixteen when the real client's connection comes.
  expect_serving();
  EXPECT_TRUE(idle.front()->closed_within(30s)) << "the socket idle the longest made room";
  // Room was made when that client came: the others are still served.
  const std::string request =
      with_length("/api/v1/notes", sync_body(alice_, Json::array(), "1970-01-01 00:00:00").dump());
  for (std::size_t i = 1; i < idle.size(); ++i) {
    EXPECT_TRUE(idle[i]->send(request)) << "idle socket " << i;
    EXPECT_EQ(status_of(idle[i]->answer()), 200) << "idle socket " << i << " was left alone";
  }
}

TEST_P(HostileTest, TheListenBacklogIsTheSystemsUsualOne) {
  // `ss` shows a listening socket's backlog in its Send-Q column.
  std::string command = "ss -ltnH 'sport = :" + std::to_string(port_) + "' 2>&1";
  // With 2>&1 in the command, an error such as a missing `ss` lands in `out`, where the parse
  // below fails and prints it.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  std::string out;
  while (std::fgets(line, sizeof line, pipe) != nullptr) out += line;
  ::pclose(pipe);
  unsigned receive_q = 0, backlog = 0;
  char state[32];
  // With -H there is no header line, so the text starts with state, Recv-Q and Send-Q: "LISTEN 0
  // 128" would give a backlog of 128. %31s leaves room in the 32-byte buffer for the closing NUL.
  ASSERT_EQ(std::sscanf(out.c_str(), "%31s %u %u", state, &receive_q, &backlog), 3) << out;
  EXPECT_GE(backlog, 128u) << out;
}

TEST_P(HostileTest, ImageAddressesUseThePublicUrlOrACheckedHost) {
  const std::string upload = Json{
      {"session_token", alice_},
      {"product_code", "TOVALNEX"},
      {"image_base64", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="},
      {"filename", "a.png"}}.dump();
  // The head is written out here because post_head fixes the Host header, the very thing these
  // cases vary.
  auto upload_with_host = [&](const std::string& host) {
    std::string request = "POST /api/v1/upload HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(upload.size()) +
                          "\r\n\r\n" + upload;
    return exchange(request);
  };
  // The accepted hosts are a name with a port and a bracketed IPv6 address. The refused ones carry
  // a path, markup, a user part or a second port, which would otherwise end up inside the returned
  // address. url_start is not read for them.
  const struct {
    std::string host;
    int status;
    std::string url_start;
  } cases[] = {
      {"notes.example.org:8443", 200, "http://notes.example.org:8443/api/v1/files/"},
      {"[::1]:8787", 200, "http://[::1]:8787/api/v1/files/"},
      {"evil.example/x?", 400, ""},
      {"evil.example\"><script>", 400, ""},
      {"user@evil.example", 400, ""},
      {"a.example:80:80", 400, ""},
  };
  for (const auto& c : cases) {
    std::string answer = upload_with_host(c.host);
    EXPECT_EQ(status_of(answer), c.status) << c.host << ": " << answer.substr(0, 300);
    Json body = body_of(answer);
    if (c.status == 200) {
      EXPECT_TRUE(body.value("url", "").starts_with(c.url_start)) << c.host << ": " << body.dump();
    } else {
      EXPECT_EQ(body.value("message", ""), texts::kBadHost) << c.host;
    }
  }
  // Behind a proxy, the configured address is used whatever the Host header says.
  HttpOptions http;
  // The trailing slash is dropped by normalizing, so "/sync/" and "/api/v1/files/" join without a
  // double slash, as the check below expects.
  http.public_url = *normalize_public_url("https://notes.example.org/sync/");
  start({}, http);
  // The second host got a 400 above. With a public URL configured it must no longer matter.
  for (const std::string host : {"127.0.0.1", "evil.example/x?"}) {
    Json body = body_of(upload_with_host(host));
    EXPECT_TRUE(body.value("url", "").starts_with("https://notes.example.org/sync/api/v1/files/")) << body.dump();
  }
  const struct {
    const char* url;
    bool ok;
  } urls[] = {
      {"https://notes.example.org", true}, {"http://10.0.0.5:8080/p", true},
      {"ftp://notes.example.org", false},  {"https://", false},
      {"https://a.org/?x=1", false},       {"https://u@a.org", false},
      {"https://a.org/#x", false},         {"notes.example.org", false},
  };
  // An http or https address with a host passes, with or without a port and path. Another scheme,
  // no scheme, an empty host, a query, a fragment or a user part is refused.
  for (const auto& u : urls) EXPECT_EQ(normalize_public_url(u.url).ok(), u.ok) << u.url;
}

TEST_P(HostileTest, HttpEdgesGetTheirOwnStatusAndText) {
  // The message is checked besides the status because several cases share 400 and only the text
  // tells a malformed request from a body that is not JSON.
  const struct {
    const char* name;
    std::string request;
    int status;
    const char* message;
  } cases[] = {
      {"form-encoded body over 8 KB",
       "POST /api/v1/notes HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 10000\r\n\r\n" +
           std::string(10000, 'a'),
       400, texts::kNotJson},
      {"a target of 10 KB", "GET /" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414,
       texts::kUriTooLong},
      {"40 KB of headers", "GET / HTTP/1.1\r\nHost: h\r\nX-A: " + std::string(40 * 1024, 'a') + "\r\n\r\n", 431,
       texts::kHeadersTooLarge},
      {"no Host in HTTP/1.1", "GET /api/v1/notes HTTP/1.1\r\n\r\n", 400, texts::kBadRequest},
      {"a request line of one word", "HELLO\r\n\r\n", 400, texts::kBadRequest},
      {"HTTP/2 in text", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 400, texts::kBadRequest},
      {"a folded header", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n b\r\n\r\n", 400, texts::kBadRequest},
      {"GET on the notes", "GET /api/v1/notes HTTP/1.1\r\nHost: h\r\n\r\n", 405, texts::kUnknownAction},
      {"unknown path", "GET /api/v2/x HTTP/1.1\r\nHost: h\r\n\r\n", 404, texts::kNotFound},
  };
  for (const auto& c : cases) {
    std::string answer = exchange(c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    EXPECT_EQ(body_of(answer).value("message", ""), c.message) << c.name;
  }
  expect_serving();
}

TEST_P(HostileTest, KeptAliveConnectionsCarryPipelinedRequestsAndContinue) {
  const std::string one =
      with_length("/api/v1/notes",
                  sync_body(alice_, Json::array({entry("p1", "2026-12-14 10:00:00")}), "1970-01-01 00:00:00").dump());
  const std::string two =
      with_length("/api/v1/notes",
                  sync_body(alice_, Json::array({entry("p2", "2026-12-14 10:00:00")}), "1970-01-01 00:00:00").dump());
  Raw raw(port_);
  ASSERT_TRUE(raw.connected());
  // Both requests go out together before any answer is read, so the server has to find where the
  // first body ends and keep the remaining bytes for the second request.
  raw.send(one + two);
  EXPECT_EQ(status_of(raw.answer()), 200);
  std::string second = raw.answer();
  EXPECT_EQ(status_of(second), 200);
  // The second request sends only p2, so p1 in its answer can only come from the first.
  EXPECT_EQ(by_id(body_of(second)["pulled"]).count("p1"), 1u) << "answered in order, the first already stored";

  // "Expect: 100-continue": the client is told to go on before it sends the body.
  const std::string body = sync_body(alice_, Json::array(), "1970-01-01 00:00:00").dump();
  raw.send(
      post_head("/api/v1/notes", "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
  // The whole text is compared, so the final answer must not be in it: the body has not been sent
  // yet.
  EXPECT_EQ(raw.answer(), "HTTP/1.1 100 Continue\r\n\r\n");
  raw.send(body);
  EXPECT_EQ(status_of(raw.answer()), 200);
}

// At the connection limit, a socket whose request has only begun (a byte, or a bare TLS connect)
// gives way to a new client, oldest first; and one client address cannot hold more than its share,
// while other addresses keep theirs.
TEST_P(HostileTest, UnfinishedRequestsMakeRoomAndEachAddressHasItsShare) {
  const std::string missing = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A connection the server has surely accepted: it answered one request on it.
  const auto answered_socket = [&](const char* from) {
    auto raw = std::make_unique<Raw>(port_, from);
    EXPECT_TRUE(raw->connected());
    raw->send(missing);
    EXPECT_EQ(status_of(raw->answer()), 404);
    return raw;
  };

  HttpOptions http;
  http.max_connections = 16;
  start({}, http);
  std::vector<std::unique_ptr<Raw>> started;
  for (int i = 0; i < 16; ++i) {
    started.push_back(answered_socket(nullptr));
    started.back()->send("P");
  }
  expect_serving();
  // Which one gave way depends on whether the server had read the last byte when the new client
  // came (a socket still idle goes first); one of them did.
  std::set<Raw*> closed;
  for (const auto deadline = Clock::now() + 30s; closed.empty() && Clock::now() < deadline;)
    for (auto& raw : started)
      if (raw->closed_within(10ms)) closed.insert(raw.get());
  EXPECT_FALSE(closed.empty()) << "an unfinished request made room";
  started.clear();

  http.max_connections = 100;
  http.max_connections_per_address = 4;
  start({}, http);
  auto other = answered_socket("127.0.0.1");
  std::vector<std::unique_ptr<Raw>> crowd;
  for (int i = 0; i < 5; ++i) crowd.push_back(answered_socket("127.0.0.2"));
  EXPECT_TRUE(crowd.front()->closed_within(10s)) << "the fifth from one address took the place of its oldest";
  other->send(missing);
  EXPECT_EQ(status_of(other->answer()), 404) << "another address kept its connection";
  crowd.back()->send(missing);
  EXPECT_EQ(status_of(crowd.back()->answer()), 404);
}

// Bodies arriving at the same time hold at most the server's bound of bytes in flight: the request
// that would take them past it is refused with 503, and the rest go on.
TEST_P(HostileTest, BodiesInFlightStayWithinTheServersBound) {
  HttpOptions http;
  http.max_body_bytes = 4 * 1024 * 1024;
  http.max_bytes_in_flight = 1024 * 1024;
  start({}, http);
  const auto request = [&](const std::string& id) {
    const Json note = Json::array({entry(id, "2026-12-14 10:00:00", "t", std::string(700 * 1024, 'x'))});
    return with_length("/api/v1/notes", sync_body(alice_, note, "1970-01-01 00:00:00").dump());
  };
  const std::string requests[] = {request("a"), request("b")};
  std::vector<std::unique_ptr<Raw>> senders;
  // Each brings 600 KB, under the bound alone and past it together, and waits.
  for (const std::string& whole : requests) {
    senders.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(senders.back()->connected());
    ASSERT_TRUE(senders.back()->send(std::string_view(whole).substr(0, 600 * 1024)));
  }
  expect_serving();
  std::multiset<int> statuses;
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i]->send(std::string_view(requests[i]).substr(600 * 1024));
    const std::string answer = senders[i]->answer(60s);
    statuses.insert(status_of(answer));
    if (status_of(answer) == 503) {
      EXPECT_EQ(body_of(answer).value("message", ""), texts::kServerBusy);
    }
  }
  EXPECT_EQ(statuses, (std::multiset<int>{200, 503}));
}

// A request's rate is judged over each span of the request time, not from its first byte: a
// client that sends a large part fast and then stalls is cut off, not kept for what it sent.
TEST_P(HostileTest, ABurstEarnsNoTimeToStallLater) {
  HttpOptions http;
  http.max_body_bytes = 4 * 1024 * 1024;
  http.request_timeout = 1s;
  http.min_bytes_per_second = 1024;
  start({}, http);
  const Json note = Json::array({entry("burst", "2026-12-14 10:00:00", "t", std::string(3 * 1024 * 1024, 'x'))});
  const std::string whole = with_length("/api/v1/notes", sync_body(alice_, note, "1970-01-01 00:00:00").dump());
  Raw raw(port_);
  ASSERT_TRUE(raw.connected());
  // 2 MB at once would, counted from the first byte, earn half an hour at the least rate.
  ASSERT_TRUE(raw.send(std::string_view(whole).substr(0, 2 * 1024 * 1024)));
  const std::string answer = raw.answer(60s);
  EXPECT_EQ(status_of(answer), 408) << answer.substr(0, 200);
  EXPECT_EQ(body_of(answer).value("message", ""), texts::kTooSlow);
  expect_serving();
}

// Answers go out as fast as each client takes them, from the reading thread: clients that pipeline
// requests for a large image and never read the answers hold no worker, and each is cut off once
// it is too slow to take its answer.
TEST_P(HostileTest, ClientsThatDoNotReadHoldNoWorker) {
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(std::size_t{4} << 20, 'p');
  Answer uploaded = post("/api/v1/upload", Json{{"session_token", alice_},
                                                {"product_code", "TOVALNEX"},
                                                {"image_base64", base64(image)},
                                                {"filename", "a.png"}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.raw;
  const std::string url = uploaded.body["url"];
  const std::string get_image =
      "GET " + url.substr(url.find("/api/v1/files/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < 8; ++i) pipelined += get_image;

  // 90 s: longer than the test client waits for its answer, were a worker held meanwhile.
  for (const auto patience : {std::chrono::milliseconds(90s), std::chrono::milliseconds(1s)}) {
    SCOPED_TRACE(patience.count());
    HttpOptions http;
    http.workers = 2;
    http.write_timeout = patience;
    http.min_bytes_per_second = std::size_t{1} << 20;
    start({}, http);
    // Twice as many as the workers, each with its first answer under way and unread.
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int i = 0; i < 4; ++i) {
      stalled.push_back(std::make_unique<Raw>(port_));
      ASSERT_TRUE(stalled.back()->connected());
      ASSERT_TRUE(stalled.back()->send(pipelined));
      ASSERT_TRUE(stalled.back()->answering_within(30s));
    }
    expect_serving();
    if (patience < 1min) {
      // 1 s and 4 s for the 4 MB answer at the least rate: then they go, unread.
      for (auto& raw : stalled) EXPECT_TRUE(raw->cut_off_within(60s));
      expect_serving();
    }
  }
}

// Runs each HostileTest once on SQLite and once on PostgreSQL, with backend_name supplying the
// suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Backends, HostileTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
