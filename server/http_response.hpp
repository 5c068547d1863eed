#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/service.hpp"

namespace tovalnex::server {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

// An answer as the HTTP front sends it.
struct Response {
  int status = 200;
  std::string content_type = kJsonType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;
};

// The service's answer as JSON.
Response json_response(const Reply& reply);

// `success` false with the message, as JSON.
Response failure(int status, const char* message);

// The status line, the headers and (unless `head_only`) the body.
std::string serialize(const Response& response, bool keep_alive, bool head_only);

}  // namespace tovalnex::server
