#include "server/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http_request.hpp"
#include "server/http_response.hpp"
#include "server/router.hpp"
#include "server/timestamps.hpp"
#include "server/transport.hpp"

namespace tovalnex::server {
namespace {

using Clock = std::chrono::steady_clock;

// Reading or writing one connection yields to the others after this many bytes.
constexpr std::size_t kReadBudget = std::size_t{1024} * 1024;
constexpr std::size_t kWriteBudget = std::size_t{1024} * 1024;
// Once stopping, answers still being written get this long to finish.
constexpr auto kDrainTime = std::chrono::seconds(5);
// After a refusal, what the client still sends is read and dropped this long, so that the
// answer is not lost to a reset.
constexpr auto kLingerTime = std::chrono::seconds(5);
// Memory that a large request leaves behind in the allocator is given back to the system.
constexpr std::size_t kTrimAfterBytes = std::size_t{4} * 1024 * 1024;

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct Connection {
  // kBusy: a worker has the request. kWriting: the answer goes out from the reading thread, as fast
  // as the client takes it, so that a client that does not read holds no worker.
  enum class State { kReading, kBusy, kWriting, kLingering };

  Connection(int socket, std::string peer_address, RequestLimits limits)
      : fd(socket), peer(std::move(peer_address)), parser(limits) {}
  ~Connection() {
    io.reset();  // a TLS session is freed before its socket is closed
    if (fd >= 0) ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  std::string peer;  // the client's address, without the port
  std::unique_ptr<Transport> io;
  bool handshaken = true;
  RequestParser parser;
  State state = State::kReading;
  // While reading: when the request's first byte (or the connection) came, or when the
  // connection last became idle. While writing: when the answer was ready. While lingering: when
  // to give up.
  Clock::time_point since = Clock::now();
  // Orders connections whose `since` is the same clock reading (a coarse clock, or two accepts in
  // one tick): the one stamped first counts as the older.
  std::uint64_t turn = 0;
  bool request_started = false;
  std::uint32_t events = 0;  // the epoll interest; 0 while not watched
  HttpRequest request;       // handed to a worker
  // The start of the span over which the request's rate is judged, and its bytes then.
  Clock::time_point window_start = Clock::now();
  std::size_t window_bytes = 0;
  std::size_t held = 0;  // the bytes of its requests counted in the server's bytes in flight
  std::string answer;    // the answer being written, and how much of it is out
  std::size_t answer_sent = 0;
  bool keep_after_answer = false;
};

}  // namespace

// Checks scheme, host and path, and strips slashes at the end: a path of "/app//" becomes "/app"
// and "/" becomes nothing.
Result<std::string> normalize_public_url(const std::string& url) {
  std::string_view rest(url);
  std::string scheme;
  if (rest.starts_with("https://")) {
    scheme = "https://";
  } else if (rest.starts_with("http://")) {
    scheme = "http://";
  } else {
    return make_error("--public-url must start with https:// or http://");
  }
  rest.remove_prefix(scheme.size());
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // A '?' or '#' before the first slash is still part of authority and fails here.
  if (!is_valid_host_header(authority)) return make_error("--public-url has no valid host name: " + url);
  for (char c : path) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("/-._~%!$&'()*+,;=:@").find(c) == std::string_view::npos) {
      return make_error("--public-url may hold a path but no query, fragment or other character: " + url);
    }
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return scheme + std::string(authority) + std::string(path);
}

// One log line per client address and minute for the session tokens it sent that were refused,
// with the address, so that a tool such as fail2ban can block one guessing tokens; the lines of a
// flood stay few. Written whether or not requests are logged.
class RefusedTokenLog {
 public:
  void note(const std::string& address) {
    const auto now = Clock::now();
    std::size_t unlogged = 0;
    {
      std::lock_guard lock(mutex_);
      if (by_address_.size() >= kMaxAddresses) forget_before(now - kInterval);
      auto [entry, fresh] = by_address_.try_emplace(address);
      if (!fresh && now - entry->second.logged < kInterval) {
        ++entry->second.unlogged;
        return;
      }
      unlogged = entry->second.unlogged;
      entry->second = {now, 0};
    }
    std::string more = unlogged == 0 ? "" : " (and " + std::to_string(unlogged) + " more in the minute before)";
    std::fprintf(stderr, "%s refused session token from %s%s\n", format_client_time(now_seconds()).c_str(),
                 address.empty() ? "?" : address.c_str(), more.c_str());
  }

 private:
  static constexpr auto kInterval = std::chrono::seconds(60);
  // Past this many addresses those not seen for a minute are forgotten (a flood from many).
  static constexpr std::size_t kMaxAddresses = 10'000;
  struct Entry {
    Clock::time_point logged;
    std::size_t unlogged = 0;
  };
  void forget_before(Clock::time_point limit) {
    std::erase_if(by_address_, [limit](const auto& entry) { return entry.second.logged < limit; });
    if (by_address_.size() >= kMaxAddresses) by_address_.clear();
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> by_address_;
};

class HttpServer::Impl {
 public:
  Impl(Service& service, HttpOptions options) : options_(std::move(options)), router_(service, options_.public_url) {
    limits_.max_body_bytes = options_.max_body_bytes;
  }

  // run must have returned and joined the workers by now: destroying a joinable std::thread ends
  // the process. Connections go before the epoll descriptor and the TLS context they use.
  ~Impl() {
    connections_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status bind(int& port) {
    if (!options_.tls_cert.empty() || !options_.tls_key.empty()) {
      if (options_.tls_cert.empty() || options_.tls_key.empty())
        return make_error("--tls-cert and --tls-key go together");
      if (Status loaded = load_tls(); !loaded) return loaded;
    }
    const std::string where = options_.host + ":" + std::to_string(options_.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &found) != 0 || !found) {
      return make_error("cannot listen on " + where + ": unknown address");
    }
    int error = 0;
    for (addrinfo* at = found; at != nullptr && listen_fd_ < 0; at = at->ai_next) {
      int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
      if (fd < 0) continue;
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      // The system's usual backlog (net.core.somaxconn caps it): a burst of clients waits in it
      // instead of being reset.
      if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
        listen_fd_ = fd;
      } else {
        error = errno;
        ::close(fd);
      }
    }
    freeaddrinfo(found);
    if (listen_fd_ < 0) return make_error("cannot listen on " + where + ": " + std::strerror(error));
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    const bool v6 = options_.host.find(':') != std::string::npos;
    router_.listening_at(tls_ != nullptr ? "https://" : "http://",
                         (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port));

    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd_ < 0 || wake_fd_ < 0) return make_error(std::string("cannot start serving: ") + std::strerror(errno));
    epoll_event listen_event{};
    listen_event.events = EPOLLIN;
    listen_event.data.ptr = &listen_fd_;
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.ptr = &wake_fd_;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &listen_event) != 0 ||
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake_event) != 0) {
      return make_error(std::string("cannot start serving: ") + std::strerror(errno));
    }
    return {};
  }

  void run() {
    if (listen_fd_ < 0) return;
    for (int i = 0; i < std::max(1, options_.workers); ++i) workers_.emplace_back([this] { work(); });
    std::vector<epoll_event> events(256);
    auto next_sweep = Clock::now();
    while (!stopping_) {
      int count = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 200);
      for (int i = 0; i < count; ++i) {
        void* tag = events[static_cast<std::size_t>(i)].data.ptr;
        if (tag == &listen_fd_) {
          accept_all();
        } else if (tag == &wake_fd_) {
          std::uint64_t ignored;
          while (::read(wake_fd_, &ignored, sizeof ignored) > 0) {
          }
        } else {
          auto& c = *static_cast<Connection*>(tag);
          try {
            on_ready(c);
          } catch (const std::exception& e) {  // out of memory for one request: that one goes
            std::fprintf(stderr, "error: reading a request: %s\n", e.what());
            close_connection(c);
          }
        }
      }
      take_returned();
      if (Clock::now() >= next_sweep) {
        sweep();
        next_sweep = Clock::now() + std::chrono::milliseconds(200);
      }
    }
    // Requests already read are still answered, and their answers get a moment to go out; then
    // every connection is closed.
    ::close(listen_fd_);
    listen_fd_ = -1;
    {
      std::lock_guard lock(mutex_);
      workers_stop_ = true;
    }
    ready_cv_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    take_returned();
    drain(events);
    connections_.clear();
    per_address_.clear();
  }

  // Sets the flag before the wake-up, so that the loop sees it when the poll returns. Without the
  // write, a quiet server would notice only when its wait runs out, up to 200 ms later.
  void stop() {
    stopping_ = true;
    if (wake_fd_ >= 0) {
      std::uint64_t one = 1;
      (void)::write(wake_fd_, &one, sizeof one);
    }
  }

 private:
  Status load_tls() {
    tls_ = SSL_CTX_new(TLS_server_method());
    const std::string what = "cannot load the TLS certificate " + options_.tls_cert + " and key " + options_.tls_key;
    if (tls_ == nullptr) return make_error(what + ": " + openssl_error());
    SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION);
    // Partial writes let SSL_write report progress, so write_all can go on with the rest of a long
    // answer.
    SSL_CTX_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(tls_, options_.tls_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, options_.tls_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls_) != 1) {
      return make_error(what + ": " + openssl_error());
    }
    return {};
  }

  // ---- the reading thread ----

  void accept_all() {
    while (true) {
      sockaddr_storage from{};
      socklen_t from_size = sizeof from;
      int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &from_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && !make_room(nullptr)) {
          // Out of descriptors with nothing to give up: stop listening until the next sweep
          // rather than spin on a socket that stays readable.
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
          listening_paused_ = true;
        }
        return;
      }
      std::string peer = address_of(from);
      if (connections_.size() >= options_.max_connections && !make_room(nullptr)) {
        ::close(fd);
        continue;
      }
      if (per_address_[peer] >= options_.max_connections_per_address && !make_room(&peer)) {
        ::close(fd);
        continue;
      }
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto connection = std::make_unique<Connection>(fd, std::move(peer), limits_);
      connection->io = tls_ != nullptr ? tls_transport(tls_, fd) : plain_transport(fd);
      if (!connection->io) continue;
      if (connection->io->encrypted()) {
        connection->handshaken = false;
        connection->request_started = true;  // the handshake runs on the request's clock
      }
      Connection& c = *connection;
      ++per_address_[c.peer];
      stamp(c, Clock::now());
      connections_.emplace(fd, std::move(connection));
      watch(c, EPOLLIN);
    }
  }

  // At a limit, the connection (of `peer` only, when given) that has done least with its time makes
  // room for a new one: one lingering after a refusal, else the one idle the longest, else the one
  // whose request has been arriving the longest (a byte sent, or a bare TLS connect, does not make
  // a socket worth keeping over a new client). One whose request a worker has, or whose answer is
  // going out, is kept.
  bool make_room(const std::string* peer) {
    Connection* chosen = nullptr;
    const auto rank = [](const Connection& c) {
      if (c.state == Connection::State::kLingering) return 0;
      return c.request_started ? 2 : 1;
    };
    for (auto& [fd, connection] : connections_) {
      Connection& c = *connection;
      if (c.state == Connection::State::kBusy || c.state == Connection::State::kWriting) continue;
      if (peer != nullptr && c.peer != *peer) continue;
      if (chosen == nullptr || rank(c) < rank(*chosen) ||
          (rank(c) == rank(*chosen) && std::tie(c.since, c.turn) < std::tie(chosen->since, chosen->turn)))
        chosen = &c;
    }
    if (chosen == nullptr) return false;
    close_connection(*chosen);
    return true;
  }

  static std::string address_of(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof text);
    } else if (from.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
    }
    return text;
  }

  void stamp(Connection& c, Clock::time_point since) {
    c.since = since;
    c.turn = ++turns_;
  }

  // Keeps the epoll registration in step with c.events: 0 means not registered and calls for ADD,
  // another value for MOD. An unchanged interest costs no system call.
  void watch(Connection& c, std::uint32_t events) {
    if (c.events == events) return;
    epoll_event event{};
    event.events = events;
    event.data.ptr = &c;
    ::epoll_ctl(epoll_fd_, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &event);
    c.events = events;
  }

  void unwatch(Connection& c) {
    if (c.events == 0) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.events = 0;
  }

  // Counts `bytes` as the connection's share of the bytes in flight.
  void hold(Connection& c, std::size_t bytes) {
    held_ = held_ - c.held + bytes;
    c.held = bytes;
  }

  void start_window(Connection& c) {
    c.window_start = c.since;
    c.window_bytes = c.parser.request_bytes();
  }

  void close_connection(Connection& c) {
    unwatch(c);
    hold(c, 0);
    if (auto counted = per_address_.find(c.peer); counted != per_address_.end() && --counted->second == 0)
      per_address_.erase(counted);
    connections_.erase(c.fd);
  }

  void on_ready(Connection& c) {
    if (c.state == Connection::State::kLingering) {
      linger_read(c);
      return;
    }
    if (c.state == Connection::State::kWriting) return write_some(c);
    if (c.state == Connection::State::kReading) read_from(c);
  }

  // Writes what the socket takes of the answer, up to the budget; once it is all out, the
  // connection reads its next request (or closes).
  void write_some(Connection& c) {
    std::size_t budget = kWriteBudget;
    while (c.answer_sent < c.answer.size()) {
      if (budget == 0) return watch(c, EPOLLOUT);  // level-triggered: the rest on the next round
      const std::size_t chunk = std::min(budget, c.answer.size() - c.answer_sent);
      const char* from = c.answer.data() + c.answer_sent;
      const Transport::Io wrote = c.io->write(from, chunk);
      if (wrote.status != Transport::Status::kDone) return wait_for(c, wrote.status);
      c.answer_sent += wrote.bytes;
      budget -= std::min(budget, wrote.bytes);
    }
    answered(c);
  }

  void answered(Connection& c) {
    const bool large = c.answer.capacity() >= kTrimAfterBytes;
    std::string().swap(c.answer);
    c.answer_sent = 0;
    if (large) malloc_trim(0);
    if (!c.keep_after_answer || stopping_) return close_connection(c);
    c.state = Connection::State::kReading;
    c.request_started = c.parser.request_bytes() > 0;
    stamp(c, Clock::now());
    start_window(c);
    // A request that came right behind the last one (pipelined) may be whole already.
    if (c.parser.has_buffered() && !handle(c, c.parser.advance())) return;
    read_from(c);
  }

  // After the workers have stopped: the answers still going out get kDrainTime to finish.
  void drain(std::vector<epoll_event>& events) {
    const auto deadline = Clock::now() + kDrainTime;
    const auto writing = [this] {
      for (auto& [fd, connection] : connections_)
        if (connection->state == Connection::State::kWriting) return true;
      return false;
    };
    while (writing() && Clock::now() < deadline) {
      int count = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < count; ++i) {
        void* tag = events[static_cast<std::size_t>(i)].data.ptr;
        if (tag == &listen_fd_ || tag == &wake_fd_) continue;
        auto& c = *static_cast<Connection*>(tag);
        if (c.state == Connection::State::kWriting) write_some(c);
      }
    }
  }

  // Reads what the connection has, up to the budget (a TLS connection until its buffer is empty:
  // its decrypted bytes would not wake the poll).
  void read_from(Connection& c) {
    if (!c.handshaken) {
      const Transport::Status done = c.io->handshake();
      if (done != Transport::Status::kDone) return wait_for(c, done);
      c.handshaken = true;
      c.request_started = false;
      stamp(c, Clock::now());
    }
    static thread_local std::vector<char> buffer(std::size_t{64} * 1024);
    std::size_t budget = kReadBudget;
    while (budget > 0 || c.io->encrypted()) {
      const Transport::Io read = c.io->read(buffer.data(), buffer.size());
      if (read.status != Transport::Status::kDone) return wait_for(c, read.status);
      const std::size_t got = read.bytes;
      budget -= std::min(budget, got);
      if (!c.request_started) {
        c.request_started = true;
        stamp(c, Clock::now());
        start_window(c);
      }
      const RequestParser::State state = c.parser.feed(std::string_view(buffer.data(), got));
      hold(c, c.parser.request_bytes());
      if (held_ > options_.max_bytes_in_flight && state != RequestParser::State::kFailed) {
        refuse(c, 503, texts::kServerBusy);
        return;
      }
      if (!handle(c, state)) return;
    }
    watch(c, EPOLLIN);  // level-triggered: the rest is read on the next round
  }

  // Acts on what the parser says; false when the connection left the reading state.
  bool handle(Connection& c, RequestParser::State state) {
    switch (state) {
      case RequestParser::State::kFailed: refuse(c, c.parser.error_status(), c.parser.error_message()); return false;
      case RequestParser::State::kComplete: dispatch(c); return false;
      case RequestParser::State::kNeedMore:
        // The client may hold back the body until it sees this line; continue_sent keeps it from
        // going out twice for one request.
        if (c.parser.wants_continue()) {
          c.parser.continue_sent();
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          write_now(c, kContinue);
        }
        return true;
    }
    return false;
  }

  // Hands the connection to a worker. Unwatching comes first, so that no event makes this thread
  // read while the worker uses the socket or SSL object. State and request are set before the
  // push, because after it c is the worker's.
  void dispatch(Connection& c) {
    unwatch(c);
    c.state = Connection::State::kBusy;
    c.request = c.parser.take();
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(&c);
    }
    ready_cv_.notify_one();
  }

  // Best effort, without blocking: small answers fit the socket's buffer.
  static void write_now(Connection& c, std::string_view bytes) { (void)c.io->write(bytes.data(), bytes.size()); }

  // Waits for the socket to be ready as the transport asks, or closes a connection that is gone.
  void wait_for(Connection& c, Transport::Status status) {
    if (status == Transport::Status::kWantRead) return watch(c, EPOLLIN);
    if (status == Transport::Status::kWantWrite) return watch(c, EPOLLOUT);
    close_connection(c);
  }

  // Answers a request that is refused while being read, then closes the connection.
  void refuse(Connection& c, int status, const char* message) {
    log_refusal(status);
    // What the refused request brought is dropped now, not when the connection goes. Moved out
    // and destroyed: assigning a fresh parser would keep the old body's buffer (a string assigned
    // a short one keeps its capacity).
    { const RequestParser dropped = std::move(c.parser); }
    c.parser = RequestParser(limits_);
    hold(c, 0);
    write_now(c, serialize(failure(status, message), false, false));
    if (c.io->encrypted()) return close_connection(c);
    ::shutdown(c.fd, SHUT_WR);
    c.state = Connection::State::kLingering;
    stamp(c, Clock::now() + kLingerTime);
    watch(c, EPOLLIN);
  }

  void linger_read(Connection& c) {
    static thread_local std::vector<char> sink(std::size_t{64} * 1024);
    for (std::size_t budget = kReadBudget; budget > 0;) {
      ssize_t n = ::recv(c.fd, sink.data(), sink.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return close_connection(c);
      budget -= std::min(budget, static_cast<std::size_t>(n));
    }
  }

  void sweep() {
    const auto now = Clock::now();
    if (listening_paused_) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = &listen_fd_;
      listening_paused_ = ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event) != 0;
    }
    std::vector<Connection*> expired;
    for (auto& [fd, connection] : connections_) {
      Connection& c = *connection;
      if (c.state == Connection::State::kLingering) {
        if (now >= c.since) expired.push_back(&c);
      } else if (c.state == Connection::State::kWriting) {
        // The client must take the answer at the least rate asked of a request's sender.
        auto allowed =
            options_.write_timeout +
            std::chrono::milliseconds(c.answer.size() * 1000 / std::max<std::size_t>(1, options_.min_bytes_per_second));
        if (now - c.since > allowed) expired.push_back(&c);
      } else if (c.state == Connection::State::kReading && !c.request_started) {
        if (now - c.since > options_.idle_timeout) expired.push_back(&c);
      } else if (c.state == Connection::State::kReading && now - c.window_start >= options_.request_timeout) {
        // One span of the request's time is over: it brought enough in it, or it is cut off.
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.window_start).count();
        const std::size_t wanted = options_.min_bytes_per_second * static_cast<std::size_t>(span) / 1000;
        const std::size_t brought = c.parser.request_bytes() - std::min(c.parser.request_bytes(), c.window_bytes);
        if (brought < std::max<std::size_t>(wanted, 1)) {
          expired.push_back(&c);
        } else {
          c.window_start = now;
          c.window_bytes = c.parser.request_bytes();
        }
      }
    }
    for (Connection* c : expired) {
      if (c->state == Connection::State::kReading && c->request_started && c->handshaken &&
          c->parser.request_bytes() > 0) {
        refuse(*c, 408, texts::kTooSlow);
      } else if (c->state == Connection::State::kWriting) {
        // Reset, not closed: the rest of the answer (and the system's buffer of it) is dropped now
        // instead of waiting behind a client that does not read.
        linger abort{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close_connection(*c);
      } else {
        close_connection(*c);
      }
    }
  }

  void take_returned() {
    std::vector<std::pair<Connection*, bool>> back;
    {
      std::lock_guard lock(mutex_);
      back.swap(returned_);
    }
    for (auto [c, keep] : back) {
      hold(*c, c->parser.request_bytes());
      c->state = Connection::State::kWriting;
      c->keep_after_answer = keep;
      stamp(*c, Clock::now());
      write_some(*c);
    }
  }

  // ---- the workers ----

  void work() {
    while (true) {
      Connection* c = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return !ready_.empty() || workers_stop_; });
        if (ready_.empty()) return;
        c = ready_.front();
        ready_.pop_front();
      }
      const auto started = Clock::now();
      HttpRequest& request = c->request;
      Response response;
      try {
        response = router_.route(request);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        response = failure(500, texts::kServerError);
      }
      if (response.status == 401) refused_tokens_.note(c->peer);
      const bool keep = request.keep_alive && !response.close && !stopping_;
      // The reading thread writes it: the connection is this worker's until it is handed back.
      c->answer = serialize(response, keep, request.method == "HEAD");
      if (options_.log_requests) {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::fprintf(stderr, "%s %s %s %d %.1fms\n", format_client_time(now_seconds()).c_str(), request.method.c_str(),
                     loggable_path(request.path).c_str(), response.status, ms);
      }
      const bool large = request.body.capacity() >= kTrimAfterBytes;
      // Moved out and destroyed, so that their buffers are freed (assigning empty ones would keep
      // them until the connection's next request).
      { const HttpRequest handled = std::move(request); }
      { const Response sent = std::move(response); }
      if (large) malloc_trim(0);
      {
        std::lock_guard lock(mutex_);
        returned_.emplace_back(c, keep);
      }
      std::uint64_t one = 1;
      (void)::write(wake_fd_, &one, sizeof one);
    }
  }

  void log_refusal(int status) const {
    if (!options_.log_requests) return;
    std::fprintf(stderr, "%s - - %d refused while reading\n", format_client_time(now_seconds()).c_str(), status);
  }

  HttpOptions options_;
  Router router_;
  RequestLimits limits_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  bool listening_paused_ = false;
  std::uint64_t turns_ = 0;  // the last Connection::turn given
  std::atomic<bool> stopping_{false};
  // Owned and touched by the reading thread only, apart from a busy connection's worker.
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::size_t held_ = 0;  // the bytes in flight: every connection's `held`
  RefusedTokenLog refused_tokens_;

  // Guards ready_, returned_ and workers_stop_. Workers wait on ready_cv_; the polling thread
  // learns of returned_ through wake_fd_.
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::deque<Connection*> ready_;
  std::vector<std::pair<Connection*, bool>> returned_;
  bool workers_stop_ = false;
  std::vector<std::thread> workers_;
};

HttpServer::HttpServer(Service& service, HttpOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {}

// Defined here, where Impl is complete, because unique_ptr must see the whole type to delete it.
HttpServer::~HttpServer() = default;

Status HttpServer::bind() { return impl_->bind(port_); }

void HttpServer::run() { impl_->run(); }

void HttpServer::stop() { impl_->stop(); }

}  // namespace tovalnex::server
