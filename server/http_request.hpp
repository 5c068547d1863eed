#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovalnex::server {

// One HTTP/1.x request, whole: its body already decoded from whatever framing carried it.
struct HttpRequest {
  std::string method;
  std::string path;  // the request target without its query
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  bool keep_alive = true;

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct RequestLimits {
  std::size_t max_target_bytes = 8 * 1024;
  std::size_t max_header_bytes = 32 * 1024;  // request line and header fields together
  std::size_t max_body_bytes = 64 * 1024 * 1024;
};

// Reads requests from the bytes of one connection as they arrive, and refuses what breaks a
// limit as soon as it shows: a declared length over the limit before any of the body, a
// chunked body once its decoded size passes it, a compressed body at its headers. Only framing
// that cannot be read two ways is accepted (no Content-Length beside Transfer-Encoding, no
// transfer coding but chunked), so that no proxy in front reads the stream differently.
class RequestParser {
 public:
  enum class State { kNeedMore, kComplete, kFailed };

  explicit RequestParser(RequestLimits limits) : limits_(limits) {}

  // Appends received bytes and reads as far as they go.
  State feed(std::string_view bytes);
  // Reads on in what is already buffered (after take(), for a pipelined request).
  State advance();

  // The complete request; the parser then waits for the next one.
  HttpRequest take();

  // The headers asked for "100 Continue" and the body has not begun: say it once.
  bool wants_continue() const { return phase_ != Phase::kHeaders && expects_continue_; }
  void continue_sent() { expects_continue_ = false; }

  // Bytes of the current request received so far (0 before its first byte).
  std::size_t request_bytes() const { return request_bytes_; }
  // Bytes buffered but not yet read (the start of a pipelined request).
  bool has_buffered() const { return !buffer_.empty(); }

  // After kFailed: the status to answer and the text for the client.
  int error_status() const { return error_status_; }
  const char* error_message() const { return error_message_; }

 private:
  enum class Phase { kHeaders, kFixedBody, kChunkSize, kChunkData, kChunkDataEnd, kTrailers, kDone, kFailed };

  State fail(int status, const char* message);
  State read_headers();
  State read_body();
  bool parse_head(std::string_view head);
  // Appends what is buffered from `at` of the fixed body or current chunk, moving `at` past it;
  // true once all of it is in.
  bool append_body(std::size_t& at);

  RequestLimits limits_;
  std::string buffer_;
  Phase phase_ = Phase::kHeaders;
  HttpRequest request_;
  std::size_t remaining_ = 0;  // of the fixed body or the current chunk
  std::size_t declared_ = 0;   // Content-Length
  std::size_t request_bytes_ = 0;
  std::size_t trailer_bytes_ = 0;  // of the current request's trailer section
  bool expects_continue_ = false;
  int error_status_ = 0;
  const char* error_message_ = "";
};

// Whether `host` is a Host header value fit to be copied into an address: a DNS name, an IPv4
// address or a bracketed IPv6 address, with an optional port.
bool is_valid_host_header(std::string_view host);

}  // namespace tovalnex::server
