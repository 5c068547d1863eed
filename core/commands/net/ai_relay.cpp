/*
 * Passes one request to an AI provider through the HTTP client and gives back the reply as text,
 * with non-2xx replies turned into errors that quote it.
 */
#include "core/commands/net/ai_relay.hpp"

#include "core/base/utf8.hpp"

namespace tovalnex {

Result<std::string> relay_ai_request(const std::string& url, const HeaderList& headers, const std::string& body,
                                     const HttpTimeouts& timeouts) {
  HttpRequest request;
  request.url = url;
  request.timeouts = timeouts;
  request.headers = headers;
  // Added, not substituted: a Content-Type from the page is sent as well.
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;

  auto sent = http_post(request);
  if (!sent.ok()) return describe_failure(sent.failure());
  const HttpResponse& response = sent.value();
  // Converted before either use below, so both the answer and the error text hold valid UTF-8.
  std::string text = to_valid_utf8(response.body);
  if (response.status >= 200 && response.status <= 299) return text;
  return make_error("API Error (" + std::to_string(response.status) + "): " + text);
}

}  // namespace tovalnex
