#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/base/result.hpp"
#include "server/service.hpp"

namespace tovalnex::server {

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8787;       // 0: any free port
  std::string tls_cert;  // both or neither
  std::string tls_key;
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  bool log_requests = true;
  // "https://notes.example.org" (a path prefix allowed): the start of every image address the
  // server gives out. Empty: the scheme this server speaks and the request's Host header.
  std::string public_url;
  // Requests are handled by this many threads; reading them costs no thread.
  int workers = 16;
  // A request that has begun must bring `min_bytes_per_second` on average over every span of
  // `request_timeout` until it is whole: a slow upload goes on, a trickle is cut off, and so is a
  // client that sends fast and then stops (what it sent earns it no time later).
  std::chrono::milliseconds request_timeout{20'000};
  std::size_t min_bytes_per_second = 4096;
  // The bytes of requests being received or handled, all connections together: a request that
  // would take them past this is refused with 503, so that many large bodies at once cannot take
  // the server's memory.
  std::size_t max_bytes_in_flight = std::size_t{256} * 1024 * 1024;
  // A kept-alive connection with no request under way is closed after this long.
  std::chrono::milliseconds idle_timeout{60'000};
  // A client has this long to take an answer, extended by one second for every
  // `min_bytes_per_second` of it; one that takes it slower is cut off. Answers are written without
  // blocking, so a client that does not read holds no worker meanwhile.
  std::chrono::milliseconds write_timeout{60'000};
  // At these limits a new connection takes the place of the one that has done least with its
  // time (idle the longest, else the request unfinished the longest), of the server or of the
  // same client address; with none to give up, it is closed as soon as it is accepted. Behind a
  // reverse proxy every connection comes from the proxy's address: raise the second limit there.
  std::size_t max_connections = 10'000;
  std::size_t max_connections_per_address = 1'000;
};

// Checks a --public-url value and gives it without a trailing slash.
Result<std::string> normalize_public_url(const std::string& url);

// The HTTP/1.1 face of the service: one thread reads every connection without blocking, so that
// slow or stalled clients hold no worker; whole requests go to a pool of workers. Limits on size
// and time are enforced while reading; every failure is answered with JSON; one log line per
// request on standard error.
class HttpServer {
 public:
  HttpServer(Service& service, HttpOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket (and loads the TLS certificate); the port is known afterwards.
  Status bind();
  int port() const { return port_; }
  // Serves until stop(); call after bind().
  void run();
  // From any thread (a signal-waiting thread included), before or during run().
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tovalnex::server
