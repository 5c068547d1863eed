/*
 * Sends JSON posts to the cloud service and turns each outcome into JSON or an error text. A body
 * is normally completed with the product code and session token, written compactly and posted; the
 * answer then goes to one of two readers. One judges the HTTP status first, the other passes on
 * any JSON reply whatever its status. The upload builds its own body, and the text variant expects
 * a finished one.
 */
#include "core/commands/net/cloud_api.hpp"

#include "core/base/utf8.hpp"
#include "core/commands/net/http_client.hpp"
#include "core/commands/net/json_diagnostics.hpp"

namespace tovalnex {
namespace {

// Invalid UTF-8 in a string is written as U+FFFD; the library's default handler would throw here.
std::string compact(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

HttpResult<HttpResponse> post_json(const std::string& url, std::string body, const HttpTimeouts& timeouts) {
  HttpRequest request;
  request.url = url;
  request.timeouts = timeouts;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  return http_post(request);
}

// The service's answer to a JSON post, or one of the error texts the page knows.
Result<Json> cloud_answer_of(const HttpResult<HttpResponse>& sent) {
  // A failure while the reply body is being read gets a prefix of its own, which sets it apart
  // from a request that failed earlier.
  if (!sent.ok()) return describe_failure(sent.failure(), "Failed to read response body: ");
  const HttpResponse& response = sent.value();
  const std::string text = to_valid_utf8(response.body);

  if (response.status >= 200 && response.status <= 299) {
    auto parsed = parse_json_described(text);
    if (!parsed.ok()) return make_error("Parse error: " + parsed.error());
    return std::move(parsed).value();
  }
  // The service's own message is used only when the reply is a JSON object with a string
  // `message`; an HTML page or an empty reply ends in the fixed text.
  if (response.status == 401 || response.status == 403) {
    auto parsed = parse_json_described(text);
    if (parsed.ok() && parsed->is_object()) {
      auto message = parsed->find("message");
      if (message != parsed->end() && message->is_string()) return make_error(message->get<std::string>());
    }
    return make_error("Lỗi xác thực");
  }
  return make_error("Kết nối bị can thiệp (Unhandled HTTP Status: " + std::to_string(response.status) + ")");
}

// The JSON of the answer, its status not looked at: the service describes failures in the JSON.
Result<Json> any_status_answer_of(const HttpResult<HttpResponse>& sent) {
  if (!sent.ok()) return describe_failure(sent.failure());
  auto parsed = parse_json_described(to_valid_utf8(sent.value().body));
  // The parser's own description is dropped here for a fixed text, unlike in cloud_answer_of.
  if (!parsed.ok()) return make_error(std::string("Parse error: ") + kDecodeError);
  return std::move(parsed).value();
}

}  // namespace

// The body must be null or an object, since setting a key on an array or string throws. A
// product_code already in the body is overwritten.
Json complete_cloud_body(Json body, const std::optional<std::string>& session_token) {
  if (body.is_null()) body = Json::object();
  body["product_code"] = kProductCode;
  if (session_token) body["session_token"] = *session_token;
  return body;
}

Result<Json> post_to_cloud(const std::string& api_base, const std::string& endpoint, Json body,
                           const std::optional<std::string>& session_token, const HttpTimeouts& timeouts) {
  return post_text_to_cloud(api_base, endpoint, compact(complete_cloud_body(std::move(body), session_token)), timeouts);
}

Result<Json> post_text_to_cloud(const std::string& api_base, const std::string& endpoint, std::string body,
                                const HttpTimeouts& timeouts) {
  // Joined as text: the page owns the endpoint's form, a leading slash included.
  return cloud_answer_of(post_json(api_base + "/" + endpoint, std::move(body), timeouts));
}

Result<Json> post_reading_any_status(const std::string& api_base, const std::string& endpoint, Json body,
                                     const std::optional<std::string>& session_token, const HttpTimeouts& timeouts) {
  return any_status_answer_of(
      post_json(api_base + "/" + endpoint, compact(complete_cloud_body(std::move(body), session_token)), timeouts));
}

Result<Json> upload_image_to_cloud(const std::string& api_base, const std::string& image_base64,
                                   const std::string& filename, const std::optional<std::string>& session_token,
                                   const HttpTimeouts& timeouts) {
  // Checked before the body is built, so without a session nothing is sent.
  if (!session_token) return make_error(kNoSessionForUpload);
  Json body = Json::object();
  body["session_token"] = *session_token;
  body["product_code"] = kProductCode;
  body["image_base64"] = image_base64;
  body["filename"] = filename;
  return any_status_answer_of(post_json(api_base + "/v1/upload", compact(body), timeouts));
}

}  // namespace tovalnex
