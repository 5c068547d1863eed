#include "core/commands/net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tovalnex {
namespace {

constexpr int kMaxRedirects = 10;

// libcurl's global state must be set up once, before handles are made on several threads.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

struct ParsedUrl {
  std::string text;    // normalised form, as sent and as quoted in error texts
  std::string scheme;  // lower case
  std::string origin;  // scheme://host:port, to tell when a redirect leaves the origin
};

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Percent-encodes what a browser would encode in the path, query and fragment (spaces, quotes,
// angle brackets, non-ASCII bytes); other control characters make the URL unusable.
std::optional<std::string> prepare_url_text(std::string_view raw) {
  auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && is_trimmed(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_trimmed(raw.back())) raw.remove_suffix(1);
  std::size_t authority_end = 0;
  if (auto sep = raw.find("://"); sep != std::string_view::npos) {
    authority_end = raw.find_first_of("/?#", sep + 3);
    if (authority_end == std::string_view::npos) authority_end = raw.size();
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (i < authority_end && byte == ' ') return std::nullopt;
    const bool encode =
        i >= authority_end && (byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`' || byte >= 0x80);
    if (encode) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// Parses an absolute URL, or `text` relative to `base` when one is given (redirect targets).
std::optional<ParsedUrl> parse_url(std::string_view text, const std::string* base = nullptr) {
  auto prepared = prepare_url_text(text);
  if (!prepared) return std::nullopt;
  CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, prepared->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto normalised = url_part(url.get(), CURLUPART_URL);
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!normalised || !scheme) return std::nullopt;
  std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  ParsedUrl parsed{*normalised, *scheme, *scheme + "://"};
  if (auto host = url_part(url.get(), CURLUPART_HOST)) {
    std::transform(host->begin(), host->end(), host->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    parsed.origin += *host;
  } else if (is_web_scheme(parsed.scheme)) {
    return std::nullopt;  // http and https need a host
  }
  if (auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) parsed.origin += ":" + *port;
  return parsed;
}

// RFC 9110 token characters.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Visible characters, spaces, tabs and bytes of UTF-8 text; never CR, LF or other controls.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

Slist build_header_list(const HeaderList& headers) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
  };
  for (const auto& [name, value] : headers) {
    // "Name:" would tell libcurl to drop a header; "Name;" is its way to send an empty one.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    append(line);
  }
  // Only the headers asked for: no "Accept: */*" and no "Expect: 100-continue" of libcurl's own.
  append("Accept:");
  append("Expect:");
  return Slist(list);
}

// What one exchange (one hop of a redirect chain) received.
struct Exchange {
  long status = 0;
  bool final_headers_done = false;
  std::string location;
  std::string body;
  std::size_t max_body = 0;
  bool over_limit = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // Returning less than was handed over makes libcurl stop the transfer.
  if (exchange->max_body != 0 && exchange->body.size() + size * count > exchange->max_body) {
    exchange->over_limit = true;
    return 0;
  }
  exchange->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer may come before the final one.
    exchange->final_headers_done = false;
    exchange->location.clear();
    auto space = line.find(' ');
    exchange->status =
        space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
  } else if (line.empty()) {
    exchange->final_headers_done = exchange->status >= 200;
  } else if (auto colon = line.find(':');
             colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "location")) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    exchange->location = std::string(value);
  }
  return size * count;
}

long clamp_to_long(long long value) { return static_cast<long>(std::clamp<long long>(value, 1, LONG_MAX)); }

// Gives up on a transfer when no byte went either way for the stall time. libcurl calls this about
// once a second even when nothing moves.
struct StallWatch {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds stall;
  Clock::time_point last_progress = Clock::now();
  curl_off_t received = 0;
  curl_off_t sent = 0;

  void restart() {
    last_progress = Clock::now();
    received = sent = 0;
  }
};

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* watch = static_cast<StallWatch*>(user);
  const auto now = StallWatch::Clock::now();
  if (received != watch->received || sent != watch->sent) {
    watch->received = received;
    watch->sent = sent;
    watch->last_progress = now;
    return 0;
  }
  return now - watch->last_progress >= watch->stall ? 1 : 0;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_sensitive_header(std::string_view name) {
  for (std::string_view sensitive : {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"}) {
    if (ascii_iequals(name, sensitive)) return true;
  }
  return false;
}

bool is_body_header(std::string_view name) {
  for (std::string_view body : {"content-type", "content-length", "content-encoding", "transfer-encoding"}) {
    if (ascii_iequals(name, body)) return true;
  }
  return false;
}

// A kind of failure and the address it concerns, as the HTTP client words it.
std::string describe_for_url(const char* kind, const std::string& url) {
  return std::string(kind) + " for url (" + redact_url_secrets(url) + ")";
}

HttpFailure request_failure(std::string description) { return {HttpFailure::Stage::request, std::move(description)}; }

}  // namespace

std::string redact_url_secrets(std::string_view url) {
  std::string out(url);
  // user:password@ before the host.
  if (const auto scheme_end = out.find("://"); scheme_end != std::string::npos) {
    const auto authority = scheme_end + 3;
    const auto authority_end = out.find_first_of("/?#", authority);
    const auto at = out.rfind('@', authority_end == std::string::npos ? out.size() : authority_end);
    if (at != std::string::npos && at > authority) {
      const auto colon = out.find(':', authority);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, kRedacted);
    }
  }
  // Query values that carry credentials (the Gemini API takes its key as `key`).
  const auto query = out.find('?');
  if (query == std::string::npos) return out;
  const auto fragment = out.find('#', query);
  std::string result = out.substr(0, query + 1);
  const std::string params =
      out.substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
  std::size_t start = 0;
  while (start <= params.size()) {
    auto end = params.find('&', start);
    if (end == std::string::npos) end = params.size();
    const std::string_view param(params.data() + start, end - start);
    const auto eq = param.find('=');
    const std::string_view name = param.substr(0, eq);
    bool secret = false;
    for (std::string_view credential : {"key", "api_key", "apikey", "access_token", "token", "session_token"}) {
      if (ascii_iequals(name, credential)) secret = true;
    }
    result += (secret && eq != std::string_view::npos) ? std::string(name) + "=" + kRedacted : std::string(param);
    if (end < params.size()) result += '&';
    start = end + 1;
  }
  if (fragment != std::string::npos) result += out.substr(fragment);
  return result;
}

// The URL in an error text is shown to the user: credentials in it are masked, so that an API key
// never appears in a toast or a log.
Error describe_failure(const HttpFailure& failure, std::string_view body_prefix) {
  const std::string_view prefix = failure.stage == HttpFailure::Stage::body ? body_prefix : "Network error: ";
  return make_error(std::string(prefix) + failure.description);
}

HttpResult<HttpResponse> http_post(const HttpRequest& request) {
  ensure_curl_initialised();

  auto parsed = parse_url(request.url);
  if (!parsed) return request_failure(kBuilderError);
  if (!is_web_scheme(parsed->scheme)) return request_failure(describe_for_url(kBuilderError, parsed->text));
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) return request_failure(kBuilderError);
  }

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return request_failure(describe_for_url(kBuilderError, parsed->text));
  CURL* curl = handle.get();

  Exchange exchange;
  StallWatch watch{request.timeouts.stall};
  // The safety settings must hold; a libcurl that refuses one does not get to send anything.
  const bool configured =
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, clamp_to_long(request.timeouts.connect.count())) == CURLE_OK &&
      // libcurl's own low-speed check averages over several seconds, so the bytes of the request
      // itself would hide a silent server for a while; progress is watched here instead.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  if (!configured) return request_failure(describe_for_url(kBuilderError, parsed->text));

  ParsedUrl current = *parsed;
  HeaderList headers = request.headers;
  bool post = !request.get;
  int redirects = 0;
  for (;;) {
    exchange = Exchange{};
    exchange.max_body = request.max_body_bytes;
    Slist header_list = build_header_list(headers);
    curl_easy_setopt(curl, CURLOPT_URL, current.text.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    if (post) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    watch.restart();
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
      if (exchange.final_headers_done)
        return HttpFailure{HttpFailure::Stage::body, describe_for_url(kBodyError, current.text), exchange.over_limit};
      if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
        return request_failure(describe_for_url(kBuilderError, current.text));
      }
      return request_failure(describe_for_url(kSendError, current.text));
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A redirect without a usable Location is an answer like any other.
    std::optional<ParsedUrl> next;
    if (!request.get && is_redirect(status) && !exchange.location.empty())
      next = parse_url(exchange.location, &current.text);
    if (!next) return HttpResponse{status, std::move(exchange.body)};

    if (++redirects > kMaxRedirects) return request_failure(describe_for_url(kRedirectError, current.text));
    if (!is_web_scheme(next->scheme)) return request_failure(describe_for_url(kBuilderError, next->text));

    if (status == 301 || status == 302 || status == 303) {
      post = false;
      std::erase_if(headers, [](const auto& header) { return is_body_header(header.first); });
    }
    // Credentials meant for one site are not handed to another.
    if (next->origin != current.origin) {
      std::erase_if(headers, [](const auto& header) { return is_sensitive_header(header.first); });
    }
    current = std::move(*next);
  }
}

}  // namespace tovalnex
