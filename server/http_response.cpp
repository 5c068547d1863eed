/*
 * Turns the service's replies into HTTP/1.1 answer text. json_response() dumps a Reply's JSON into
 * a Response, failure() builds an error reply and sends it the same way, and serialize() joins
 * status line, headers and body into one string. Nothing is shared between calls.
 */
#include "server/http_response.hpp"

namespace tovalnex::server {
namespace {

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 409: return "Conflict";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // Only the class is known: the reason phrase says that much (RFC 9110 lets a client ignore it).
    default: return status < 500 ? "Client Error" : "Server Error";
  }
}

}  // namespace

Response json_response(const Reply& reply) {
  Response out;
  out.status = reply.status;
  // Compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
  // would throw.
  out.body = reply.body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return out;
}

Response failure(int status, const char* message) { return json_response(failure_reply(status, message)); }

std::string serialize(const Response& response, bool keep_alive, bool head_only) {
  std::string out;
  // 256 is only an estimate for the head; the string grows if more is needed.
  out.reserve(256 + (head_only ? 0 : response.body.size()));
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason(response.status);
  out += "\r\nContent-Type: ";
  out += response.content_type;
  out += "\r\nContent-Length: ";
  // Gives the body's full size even when `head_only` leaves the body out, as a HEAD answer
  // describes what GET would send.
  out += std::to_string(response.body.size());
  out += keep_alive ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  if (!head_only) out += response.body;
  return out;
}

}  // namespace tovalnex::server
