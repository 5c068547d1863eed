/*
 * Maps a request's path and method to a service call and turns the result into a response. The
 * three API paths take POST only and answer in JSON; paths under the files prefix serve images to
 * GET and HEAD; everything else gets 404. Uploads also need a base address, so listening_at must
 * run before routing wherever neither a public URL nor a Host header supplies one.
 */
#include "server/router.hpp"

#include <fstream>
#include <iterator>
#include <utility>

namespace tovalnex::server {
namespace {

constexpr std::string_view kFilesPrefix = "/api/v1/files/";

Response not_allowed(const char* allowed) {
  Response out = failure(405, texts::kUnknownAction);
  out.headers.emplace_back("Allow", allowed);
  return out;
}

}  // namespace

Router::Router(Service& service, std::string public_url) : service_(service), public_url_(std::move(public_url)) {}

// The two parts are joined with nothing between them, so the scheme must bring its own "://".
void Router::listening_at(std::string scheme, std::string authority) {
  scheme_ = std::move(scheme);
  authority_ = std::move(authority);
}

Response Router::route(const HttpRequest& request) const {
  const std::string& path = request.path;
  if (path == "/api/v1/notes" || path == "/api/v1/upload" || path == "/api/v1/keys") {
    if (request.method != "POST") return not_allowed("POST");
    if (path == "/api/v1/notes") return json_response(service_.notes(request.body));
    if (path == "/api/v1/keys") return json_response(service_.keys(request.body));
    // Settled before the upload call, so a bad Host stores nothing.
    auto base = public_base(request);
    if (!base) return failure(400, texts::kBadHost);
    return json_response(service_.upload(request.body, *base));
  }
  if (path.starts_with(kFilesPrefix)) {
    if (request.method != "GET" && request.method != "HEAD") return not_allowed("GET, HEAD");
    return image(std::string_view(path).substr(kFilesPrefix.size()));
  }
  return failure(404, texts::kNotFound);
}

Response Router::image(std::string_view name) const {
  auto file = service_.image(name);
  if (!file) return failure(404, texts::kNotFound);
  Response out;
  if (file->bytes) {
    out.body = std::move(*file->bytes);
  } else {
    std::ifstream in(file->path, std::ios::binary);
    if (!in) return failure(404, texts::kNotFound);
    out.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  out.content_type = file->media_type;
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // 31536000 seconds is 365 days; caches may not ask again in that time, so a name must keep its
  // bytes.
  out.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  out.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
  return out;
}

// The scheme and host that image addresses start with.
std::optional<std::string> Router::public_base(const HttpRequest& request) const {
  if (!public_url_.empty()) return public_url_;
  auto host = request.header("host");
  if (!host) return scheme_ + authority_;  // HTTP/1.0 may leave it out
  if (!is_valid_host_header(*host)) return std::nullopt;
  return scheme_ + std::string(*host);
}

std::string loggable_path(std::string_view path) {
  if (path.starts_with(kFilesPrefix)) return std::string(kFilesPrefix) + "…";
  std::string out;
  // The cast matters where char is signed: byte 0xC3 would be -61, below 0x20, and UTF-8 text
  // would turn into question marks.
  for (char c : path) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

}  // namespace tovalnex::server
