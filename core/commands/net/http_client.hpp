#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace tovalnex {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// When to give up on a request: no connection within `connect`, or no byte received for `stall`
// (measured in whole seconds). An answer that keeps arriving is never cut off.
struct HttpTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

// One POST as the page or the cloud client asks for it. The headers are sent in this order and are
// the only ones besides what HTTP itself needs (Host, Content-Length).
struct HttpRequest {
  std::string url;
  HeaderList headers;
  std::string body;
  HttpTimeouts timeouts;
  // A GET without body instead of the POST; redirects are then not followed (a redirect is the
  // answer).
  bool get = false;
  // A body that grows past this many bytes ends the transfer as a body failure; 0: no bound.
  std::size_t max_body_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // raw bytes
};

// Why a request produced no usable response. `description` is the HTTP client's text:
// a kind ("error sending request", "builder error", ...) and, when known, " for url (URL)".
struct HttpFailure {
  enum class Stage {
    request,  // not built, not sent, or no answer
    body,     // the answer started but its body could not be read
  };
  Stage stage;
  std::string description;
  // The body passed the request's max_body_bytes (and was given up): a cut answer is not.
  bool over_limit = false;
};

template <class T>
using HttpResult = Result<T, HttpFailure>;

// The page's text for a failure: `body_prefix` when the answer started but its body could not be
// read, "Network error: " otherwise, then the description.
Error describe_failure(const HttpFailure& failure, std::string_view body_prefix = "Parse error: ");

// Sends one POST with a fresh libcurl handle (nothing survives between calls), the request's time
// limits, TLS verification on, http and https only. Redirects are followed by hand, at most 10, with the
// browser rules for the method: 301/302/303 turn the POST into a GET without body, 307/308 repeat it.
// Any status, 4xx and 5xx included, is a response; only transport failures are failures. With
// `request.get` set it sends a GET instead, and answers a redirect as it is.
HttpResult<HttpResponse> http_post(const HttpRequest& request);

// The kind texts of the HTTP client's descriptions.
inline constexpr const char* kSendError = "error sending request";
inline constexpr const char* kBuilderError = "builder error";
inline constexpr const char* kRedirectError = "error following redirect";
inline constexpr const char* kDecodeError = "error decoding response body";
inline constexpr const char* kBodyError = "request or response body error";

inline constexpr const char* kRedacted = "REDACTED";

// The URL with credentials masked: the password of user:password@ and the values of query
// parameters that carry keys or tokens ("key", "api_key", "apikey", "access_token", "token",
// "session_token").
std::string redact_url_secrets(std::string_view url);

}  // namespace tovalnex
