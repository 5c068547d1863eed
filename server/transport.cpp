/*
 * Moves one connection's bytes over a socket, directly or through an OpenSSL session, and reduces
 * both kinds of result to the same few statuses. A caller repeats handshake until kDone, then
 * reads and writes; kWantRead and kWantWrite name the readiness to wait for before calling again.
 * Whether a call blocks depends on the descriptor, which this code neither configures nor closes.
 */
#include "server/transport.hpp"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tovalnex::server {
namespace {

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int fd) : fd_(fd) {}

  Status handshake() override { return Status::kDone; }

  Io read(char* into, std::size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, into, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Status::kWantRead};
      // recv returns 0 once the peer has finished sending, so an orderly end and a hard error both
      // become kClosed.
      if (n <= 0) return {Status::kClosed};
      return {Status::kDone, static_cast<std::size_t>(n)};
    }
  }

  Io write(const char* from, std::size_t size) override {
    for (;;) {
      // Without MSG_NOSIGNAL, sending to a peer that is gone would raise SIGPIPE, which by default
      // ends the whole process.
      ssize_t n = ::send(fd_, from, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Status::kWantWrite};
      if (n <= 0) return {Status::kClosed};
      return {Status::kDone, static_cast<std::size_t>(n)};
    }
  }

  bool encrypted() const override { return false; }

 private:
  int fd_;
};

class TlsTransport final : public Transport {
 public:
  explicit TlsTransport(SSL* ssl) : ssl_(ssl) {}
  ~TlsTransport() override { SSL_free(ssl_); }
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  Status handshake() override {
    // SSL_get_error also consults the thread's error queue, so an entry left by another connection
    // could turn a mere want-read into kClosed.
    ERR_clear_error();
    const int done = SSL_do_handshake(ssl_);
    return done == 1 ? Status::kDone : failed(done);
  }

  Io read(char* into, std::size_t size) override {
    ERR_clear_error();
    const int n = SSL_read(ssl_, into, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n <= 0) return {failed(n)};
    return {Status::kDone, static_cast<std::size_t>(n)};
  }

  Io write(const char* from, std::size_t size) override {
    ERR_clear_error();
    const int n = SSL_write(ssl_, from, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n <= 0) return {failed(n)};
    return {Status::kDone, static_cast<std::size_t>(n)};
  }

  bool encrypted() const override { return true; }

 private:
  // Either direction can want the other, as TLS may have to write in order to read, so both wants
  // are mapped for every operation.
  Status failed(int result) const {
    switch (SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ: return Status::kWantRead;
      case SSL_ERROR_WANT_WRITE: return Status::kWantWrite;
      default: return Status::kClosed;
    }
  }

  SSL* ssl_;
};

}  // namespace

std::unique_ptr<Transport> plain_transport(int fd) { return std::make_unique<PlainTransport>(fd); }

std::unique_ptr<Transport> tls_transport(SSL_CTX* context, int fd) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1) {
    // No TlsTransport owns the session yet, so it is freed by hand.
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return std::make_unique<TlsTransport>(ssl);
}

}  // namespace tovalnex::server
