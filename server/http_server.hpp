#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/base/result.hpp"
#include "server/service.hpp"

namespace httplib {
class Server;
}

namespace tovalnex::server {

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8787;       // 0: any free port
  std::string tls_cert;  // both or neither
  std::string tls_key;
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  bool log_requests = true;
};

// The HTTP face of the service: routes, limits, JSON answers for every failure, one log line per
// request on standard error.
class HttpServer {
 public:
  HttpServer(Service& service, HttpOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket; the port is known afterwards.
  Status bind();
  int port() const { return port_; }
  // Serves until stop(); call after bind().
  void run();
  // From any thread (a signal-waiting thread included).
  void stop();

 private:
  void install_routes();

  Service& service_;
  HttpOptions options_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace tovalnex::server
