#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/http_request.hpp"
#include "server/http_response.hpp"
#include "server/service.hpp"

namespace tovalnex::server {

// What each path of the API does: a whole request in, the service's answer as HTTP out. Called
// from the workers, any number at once.
class Router {
 public:
  // `public_url`: the start of every image address given out, when set (--public-url).
  Router(Service& service, std::string public_url);

  // Where the server listens ("https://" or "http://", and "host:port"): what image addresses
  // start with when there is no public URL and the request names no Host (HTTP/1.0).
  void listening_at(std::string scheme, std::string authority);

  Response route(const HttpRequest& request) const;

 private:
  Response image(std::string_view name) const;
  std::optional<std::string> public_base(const HttpRequest& request) const;

  Service& service_;
  std::string public_url_;
  std::string scheme_ = "http://";
  std::string authority_;
};

// The path as logged: an image's name is the key to it, so it stays out of the log.
std::string loggable_path(std::string_view path);

}  // namespace tovalnex::server
