/*
 * Runs a scripted HTTP server inside the test process, and reserves a port that refuses
 * connections. One catch-all handler, run on the server's threads, records the request and copies
 * the answer for its path under mutex_, wakes waiting tests, then replies outside the lock. An
 * answer must be scripted before its request comes, or the handler replies 404. Destruction opens
 * the gates, then stops the server and joins its thread.
 */
#include "tests/unit/support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tovalnex::testing {
namespace {

std::string lower(std::string_view text) {
  // tolower is undefined for negative values, so each byte goes through as unsigned char.
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// cpp-httplib files the peer's addresses among the request headers.
bool is_bookkeeping(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

void Gate::open() {
  {
    // The flag changes under the mutex, so a waiter between its check of open_ and its sleep
    // cannot miss the notification.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  // The predicate lets a wait on an open gate return at once and sends spurious wakeups back to
  // sleep. open_ is never reset, so later waiters pass too.
  opened_.wait(lock, [this] { return open_; });
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(lower(header.first));
  std::sort(names.begin(), names.end());
  return names;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      if (!is_bookkeeping(name)) recorded.headers.emplace_back(name, value);
    }
    std::optional<ScriptedAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(recorded));
      for (const auto& [path, scripted] : script_) {
        // No break here: the last entry for a path wins, so a test can script the same path again
        // to change its answer.
        if (path == request.path) answer = scripted;
      }
    }
    // Comes before any hold or delay, so wait_for_requests can return while the answer is still
    // held back.
    arrived_.notify_all();
    if (!answer) {
      response.status = 404;
      response.set_content("no answer scripted for " + request.path, "text/plain");
      return;
    }
    if (answer->hold) answer->hold->wait();
    if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) response.set_header(name, value);
    if (answer->cut_body_short) {
      auto body = std::make_shared<std::string>(answer->body);
      // Announces 100 bytes more than it sends: a 5-byte body is declared as 105, and the client
      // sees the connection end early.
      response.set_content_provider(body->size() + 100, answer->content_type,
                                    [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write(body->data(), body->size());
                                      return false;  // drop the connection mid-body
                                    });
    } else if (answer->body_hold) {
      auto body = std::make_shared<std::string>(answer->body);
      auto gate = answer->body_hold;
      response.set_content_provider(body->size(), answer->content_type,
                                    [body, gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      gate->wait();
                                      return sink.write(body->data() + offset, body->size() - offset);
                                    });
    } else if (answer->trickle_every.count() > 0) {
      auto body = std::make_shared<std::string>(answer->body);
      const auto every = answer->trickle_every;
      response.set_content_provider(body->size(), answer->content_type,
                                    [body, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      std::this_thread::sleep_for(every);
                                      // Writes one byte per call; httplib calls again with the
                                      // advanced offset until the declared size is reached, so a
                                      // 10-byte body takes ten pauses.
                                      return sink.write(body->data() + offset, 1);
                                    });
    } else {
      response.set_content(answer->body, answer->content_type);
    }
  };
  server_->Post(".*", handle);
  server_->Get(".*", handle);
  server_->Put(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: no free port");
  // The loop below keeps the constructor from returning before the server runs, so that the
  // destructor's stop() finds a running server and join() can end.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    // Gates open before stop and join, because the listening thread cannot finish while a handler
    // still waits on one.
    for (auto& [path, scripted] : script_) {
      if (scripted.hold) scripted.hold->open();
      if (scripted.body_hold) scripted.body_hold->open();
    }
  }
  server_->stop();
  thread_.join();
}

void LoopbackServer::answer(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(path, std::move(answer));
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RecordedRequest LoopbackServer::only_request() const {
  auto all = requests();
  // EXPECT_EQ does not end the test, so the next line must cope with an empty list.
  EXPECT_EQ(all.size(), 1u) << "requests received";
  return all.empty() ? RecordedRequest{} : all.front();
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

ClosedPort::ClosedPort() {
  // Bound without SO_REUSEADDR and never listening: the kernel refuses connections to it and gives
  // the port to no other socket.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("closed port: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose, and getsockname reads the choice back. The destructor does not
  // run when a constructor throws, so the failure branch closes the socket itself.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    throw std::runtime_error("closed port: no free port");
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { ::close(socket_); }

std::string ClosedPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace tovalnex::testing
