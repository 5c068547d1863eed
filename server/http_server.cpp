#include "server/http_server.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "server/timestamps.hpp"

namespace tovalnex::server {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kFilesPrefix = "/api/v1/files/";

thread_local std::chrono::steady_clock::time_point request_start;

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

// The path as logged: an image's name is the key to it, so it stays out of the log.
std::string loggable_path(const std::string& path) {
  if (path.starts_with(kFilesPrefix)) return std::string(kFilesPrefix) + "…";
  std::string out;
  for (char c : path) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

}  // namespace

HttpServer::HttpServer(Service& service, HttpOptions options) : service_(service), options_(std::move(options)) {}

HttpServer::~HttpServer() = default;

Status HttpServer::bind() {
  if (!options_.tls_cert.empty() || !options_.tls_key.empty()) {
    if (options_.tls_cert.empty() || options_.tls_key.empty())
      return make_error("--tls-cert and --tls-key go together");
    auto tls = std::make_unique<httplib::SSLServer>(options_.tls_cert.c_str(), options_.tls_key.c_str());
    if (!tls->is_valid()) {
      return make_error("cannot load the TLS certificate " + options_.tls_cert + " and key " + options_.tls_key);
    }
    http_ = std::move(tls);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  install_routes();
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
    if (port_ < 0) return make_error("cannot listen on " + options_.host);
  } else {
    if (!http_->bind_to_port(options_.host, options_.port)) {
      return make_error("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
    }
    port_ = options_.port;
  }
  return {};
}

void HttpServer::run() {
  running_ = true;
  if (!stopping_) http_->listen_after_bind();
  running_ = false;
}

void HttpServer::stop() {
  stopping_ = true;
  if (!http_) return;
  // httplib's stop() does nothing until the loop runs: a stop that comes just before it waits.
  while (running_ && !http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

void HttpServer::install_routes() {
  httplib::Server& http = *http_;
  http.set_payload_max_length(options_.max_body_bytes);
  // Clients may send a large sync message slowly, but not stall for ever.
  http.set_read_timeout(std::chrono::seconds(60));
  http.set_write_timeout(std::chrono::seconds(60));
  // httplib closes a kept-alive connection after 5 requests by default, which a client that
  // reuses it may only notice as a failed write.
  http.set_keep_alive_max_count(1000);

  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });

  const bool tls = !options_.tls_cert.empty();
  auto public_base = [this, tls](const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = options_.host + ":" + std::to_string(port_);
    return std::string(tls ? "https://" : "http://") + host;
  };

  http.Post("/api/v1/notes",
            [this](const httplib::Request& req, httplib::Response& res) { send(res, service_.notes(req.body)); });
  http.Post("/api/v1/upload", [this, public_base](const httplib::Request& req, httplib::Response& res) {
    send(res, service_.upload(req.body, public_base(req)));
  });
  http.Get(R"(/api/v1/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    auto file = service_.image(req.matches[1].str());
    std::ifstream in;
    if (file && !file->bytes) in.open(file->path, std::ios::binary);
    if (!file || (!file->bytes && !in)) {
      send(res, failure_reply(404, texts::kNotFound));
      return;
    }
    std::string bytes = file->bytes ? std::move(*file->bytes)
                                    : std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    res.set_header("Content-Security-Policy", "default-src 'none'");
    res.set_content(bytes, file->media_type.c_str());
  });

  // Whatever httplib answers on its own (no route, body over the limit, bad request) is JSON too.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* message = texts::kNotFound;
    if (res.status == 413)
      message = texts::kTooLarge;
    else if (res.status >= 500)
      message = texts::kServerError;
    else if (res.status == 400)
      message = texts::kNotJson;
    else if (res.status == 405)
      message = texts::kUnknownAction;
    int status = res.status;
    send(res, failure_reply(status, message));
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "error: unknown exception\n");
    }
    send(res, failure_reply(500, texts::kServerError));
  });

  if (options_.log_requests) {
    // Method, path, status and duration only: never a body, a header or a query.
    http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      double ms = 0;
      if (request_start.time_since_epoch().count() != 0) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
      }
      request_start = {};
      std::fprintf(stderr, "%s %s %s %d %.1fms\n", format_client_time(now_seconds()).c_str(), req.method.c_str(),
                   loggable_path(req.path).c_str(), res.status, ms);
    });
  }
}

}  // namespace tovalnex::server
