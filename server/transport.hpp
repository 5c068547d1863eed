#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>

namespace tovalnex::server {

// One connection's bytes, plain or under TLS, never blocking: what the HTTP front reads and writes
// through, whichever the socket speaks. The socket itself stays the caller's.
class Transport {
 public:
  enum class Status { kDone, kWantRead, kWantWrite, kClosed };
  struct Io {
    Status status = Status::kDone;
    std::size_t bytes = 0;  // when kDone: more than 0
  };

  virtual ~Transport() = default;

  // kDone once the connection may carry requests (at once when plain).
  virtual Status handshake() = 0;
  virtual Io read(char* into, std::size_t size) = 0;
  virtual Io write(const char* from, std::size_t size) = 0;
  // TLS: decrypted bytes may wait inside without waking the poll, so a read goes on until it
  // would block; and no half-close is possible, so a refused connection is closed outright.
  virtual bool encrypted() const = 0;
};

std::unique_ptr<Transport> plain_transport(int fd);
// Null when OpenSSL could not take the socket.
std::unique_ptr<Transport> tls_transport(SSL_CTX* context, int fd);

}  // namespace tovalnex::server
