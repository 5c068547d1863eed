#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tovalnex::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  Headers headers;     // without the server's own bookkeeping entries
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // All header names in lower case, sorted; a name sent twice appears twice.
  std::vector<std::string> header_names() const;
};

// Opened once, by the test; answers held by it wait until then. A server opens the gates of its
// script when it stops, so that a test that ends early never leaves an answer waiting.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// What the server answers on one path.
struct ScriptedAnswer {
  ScriptedAnswer(int status = 200, std::string body = "", std::string content_type = "application/json",
                 Headers headers = {})
      : status(status), body(std::move(body)), content_type(std::move(content_type)), headers(std::move(headers)) {}

  // Answers only after `wait`.
  ScriptedAnswer& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  // Sends the body one byte at a time, `every` apart.
  ScriptedAnswer& trickle(std::chrono::milliseconds every) {
    trickle_every = every;
    return *this;
  }
  // Announces more body than it sends, then drops the connection.
  ScriptedAnswer& cut_short() {
    cut_body_short = true;
    return *this;
  }
  // Answers only once `gate` is open.
  ScriptedAnswer& held_by(std::shared_ptr<Gate> gate) {
    hold = std::move(gate);
    return *this;
  }
  // Sends the status and headers at once, the body only once `gate` is open.
  ScriptedAnswer& body_held_by(std::shared_ptr<Gate> gate) {
    body_hold = std::move(gate);
    return *this;
  }

  int status;
  std::string body;
  std::string content_type;
  Headers headers;
  std::chrono::milliseconds delay{0};
  bool cut_body_short = false;
  std::chrono::milliseconds trickle_every{0};
  std::shared_ptr<Gate> hold;
  std::shared_ptr<Gate> body_hold;
};

// An HTTP server on 127.0.0.1 with a free port, answering each path as scripted (404 otherwise)
// and recording every request it receives.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // `path` is matched against the request path without its query.
  void answer(const std::string& path, ScriptedAnswer answer);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  std::vector<RecordedRequest> requests() const;
  RecordedRequest only_request() const;  // fails the test unless exactly one arrived
  // Waits until `count` requests have arrived, at most `limit`; false if they did not.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::pair<std::string, ScriptedAnswer>> script_;
  std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 on which nothing listens, so that a connection to it is refused at once. It
// stays bound (never listening) while the object lives: no other server, of this test program or
// of another run beside it, can be given the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace tovalnex::testing
