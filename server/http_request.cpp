/*
 * Turns the byte stream of one connection into whole requests, one at a time. feed() appends to
 * buffer_ and advance() moves phase_ on: read_headers() cuts off the head once its blank line is
 * in, parse_head() fills request_ and picks the body's phase, and read_body() decodes into
 * request_.body until kDone. The caller then calls take(), which leaves later bytes in buffer_ for
 * advance() to read as the next request. A failure is kept in phase_ with its status and text, and
 * stops further reading. The Host check at the end stands apart from the parser.
 */
#include "server/http_request.hpp"

#include <algorithm>
#include <cctype>

#include "server/service.hpp"

namespace tovalnex::server {
namespace {

// Bounds a finished chunk-size line and also one still waiting for its '\n', so a line that never
// ends cannot grow buffer_ without limit.
constexpr std::size_t kMaxChunkLine = 1024;

// The cast matters: std::tolower is undefined for negative values, which bytes above 0x7f become
// where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Sizes are compared first because this form of std::equal reads as many characters of `b` as `a`
// has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// RFC 9110 token characters, for methods and field names.
bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value lists `token`.
bool lists(std::string_view value, std::string_view token) {
  // Each round tests the piece before the next comma. For "keep-alive, Close" and the token
  // "close", the first piece fails, then " Close" is trimmed and matches without regard to case.
  while (!value.empty()) {
    auto comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The end of the line starting at `from` (the index of its '\n'), or npos.
std::size_t line_end(const std::string& buffer, std::size_t from) { return buffer.find('\n', from); }

// The line of a chunked body's framing without its CR LF; nothing when it ends in a bare LF, which
// a proxy in front may read differently.
std::optional<std::string_view> framing_line_at(const std::string& buffer, std::size_t from, std::size_t end) {
  // An empty line is tested first, since buffer[end - 1] would then lie before it. For "5\r\n" at
  // 0, `end` is 2 and the result is "5". The view points into the buffer, so it must be used
  // before anything is erased.
  if (end == from || buffer[end - 1] != '\r') return std::nullopt;
  return std::string_view(buffer.data() + from, end - 1 - from);
}

// A trailer field line: a token, a colon, and visible characters, blanks and tabs.
bool is_field_line(std::string_view line) {
  // The value may be empty, and bytes from 0x80 up pass. A line that starts with a blank fails, as
  // a blank is no token character.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  for (std::size_t i = colon + 1; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

// Compares exactly, relying on parse_head() having lowered the stored names. The view refers to
// the stored string and lasts only as long as that does.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

// Keeps the message pointer without copying the text, so the text must outlive the parser's use of
// it.
RequestParser::State RequestParser::fail(int status, const char* message) {
  phase_ = Phase::kFailed;
  error_status_ = status;
  error_message_ = message;
  return State::kFailed;
}

RequestParser::State RequestParser::feed(std::string_view bytes) {
  if (phase_ == Phase::kFailed) return State::kFailed;
  buffer_.append(bytes);
  // Counts raw bytes, framing included, and does not shrink as buffer_ is consumed: it tells how
  // much arrived, not how much is waiting.
  request_bytes_ += bytes.size();
  return advance();
}

RequestParser::State RequestParser::advance() {
  if (phase_ == Phase::kFailed) return State::kFailed;
  // A finished request is reported again without touching the buffer until take() collects it.
  if (phase_ == Phase::kDone) return State::kComplete;
  if (phase_ == Phase::kHeaders) {
    State state = read_headers();
    if (state != State::kComplete) return state;
  }
  // By now parse_head() has set a body phase or kDone, so body bytes that came along with the
  // headers are read in this same call.
  return read_body();
}

RequestParser::State RequestParser::read_headers() {
  // Blank lines before a request are allowed (a client may end its previous body with CR LF).
  std::size_t skip = 0;
  while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) ++skip;
  // Skipped line ends are taken off the count too, so that a connection which sent nothing else
  // still shows 0 bytes of a request.
  if (skip > 0) {
    buffer_.erase(0, skip);
    request_bytes_ -= std::min(request_bytes_, skip);
  }
  if (buffer_.empty()) return State::kNeedMore;

  // The head ends at whichever blank line comes first, CR LF or bare LF. In "GET / HTTP/1.0\n\n"
  // the pair starts at 14, so head_size is 16. As npos is the largest value, the comparison also
  // works when no CR LF ending was found.
  std::size_t end = buffer_.find("\n\r\n");
  std::size_t head_size = end == std::string::npos ? std::string::npos : end + 3;
  if (std::size_t bare = buffer_.find("\n\n"); bare != std::string::npos && bare + 2 < head_size) {
    head_size = bare + 2;
  }
  if (head_size == std::string::npos) {
    // An unfinished first line is judged by the target limit plus 64 bytes for the rest of the
    // line: with the default limits, 414 comes past 8256 bytes instead of 431 past 32768.
    std::size_t first_line = buffer_.find('\n');
    if (first_line == std::string::npos && buffer_.size() > limits_.max_target_bytes + 64) {
      return fail(414, texts::kUriTooLong);
    }
    if (buffer_.size() > limits_.max_header_bytes) return fail(431, texts::kHeadersTooLarge);
    return State::kNeedMore;
  }
  if (head_size > limits_.max_header_bytes) return fail(431, texts::kHeadersTooLarge);
  // Copied out because parse_head() works on views, which the erase would invalidate. Afterwards
  // buffer_ starts at the first body byte.
  std::string head = buffer_.substr(0, head_size);
  buffer_.erase(0, head_size);
  if (!parse_head(head)) return State::kFailed;
  return State::kComplete;
}

bool RequestParser::parse_head(std::string_view head) {
  request_ = HttpRequest{};
  // Takes one line off the front of `head`. It gives an empty line both at the blank line and when
  // nothing is left, so the field loop below ends either way.
  auto next_line = [&head]() {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };

  std::string_view line = next_line();
  auto first_space = line.find(' ');
  auto last_space = line.rfind(' ');
  // Two separate spaces are required: "GET /" has only one and is refused. A target with a space
  // inside gets through here, as the split uses the outermost spaces, and is refused by the check
  // on the target below.
  if (first_space == std::string_view::npos || first_space == last_space) {
    fail(400, texts::kBadRequest);
    return false;
  }
  std::string_view method = line.substr(0, first_space);
  std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  std::string_view version = line.substr(last_space + 1);
  if (target.size() > limits_.max_target_bytes) {
    fail(414, texts::kUriTooLong);
    return false;
  }
  if (!is_token(method) || target.empty() || target.front() != '/' ||
      target.find_first_of(" \t\r") != std::string_view::npos || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    fail(400, texts::kBadRequest);
    return false;
  }
  // Compared as unsigned, so control characters are refused while bytes from 0x80 up pass.
  for (char c : target) {
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) {
      fail(400, texts::kBadRequest);
      return false;
    }
  }
  request_.method = method;
  request_.path = target.substr(0, target.find('?'));
  request_.minor_version = version == "HTTP/1.1" ? 1 : 0;

  // Optional, so that an absent field differs from an empty one: an empty Content-Length is
  // refused, a missing one means no body.
  std::optional<std::string> length, transfer, connection, encoding, expect;
  bool has_host = false;
  for (line = next_line(); !line.empty(); line = next_line()) {
    auto colon = line.find(':');
    // A field folded onto the next line, or white space before the colon, is refused: readers
    // disagree about both.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      fail(400, texts::kBadRequest);
      return false;
    }
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    std::string value(trim(line.substr(colon + 1)));
    // The length 3 is given because a literal that begins with NUL would otherwise make an empty
    // set.
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
      fail(400, texts::kBadRequest);
      return false;
    }
    if (name == "content-length") {
      // Repeats are compared as text: "5" twice is accepted, "5" and "05" are refused.
      if (length && *length != value) {
        fail(400, texts::kBadRequest);
        return false;
      }
      length = value;
    } else if (name == "transfer-encoding") {
      // Repeated fields are joined like one list, so "gzip" and "chunked" on two lines become
      // "gzip,chunked" and fail the chunked-only test below.
      transfer = transfer ? *transfer + "," + value : value;
    } else if (name == "connection") {
      connection = connection ? *connection + "," + value : value;
    } else if (name == "content-encoding") {
      encoding = encoding ? *encoding + "," + value : value;
    } else if (name == "expect") {
      expect = value;
    } else if (name == "host") {
      if (has_host) {
        fail(400, texts::kBadRequest);
        return false;
      }
      has_host = true;
    }
    request_.headers.emplace_back(std::move(name), std::move(value));
  }
  if (request_.minor_version == 1 && !has_host) {
    fail(400, texts::kBadRequest);
    return false;
  }

  // HTTP/1.1 stays open unless "close" is listed; HTTP/1.0 closes unless "keep-alive" is listed.
  request_.keep_alive = request_.minor_version == 1 ? !(connection && lists(*connection, "close"))
                                                    : (connection && lists(*connection, "keep-alive"));
  if (encoding && !iequals(trim(*encoding), "identity") && !trim(*encoding).empty()) {
    fail(415, texts::kCompressed);
    return false;
  }
  if (transfer) {
    if (length) {
      fail(400, texts::kBadRequest);
      return false;
    }
    if (!iequals(trim(*transfer), "chunked")) {
      fail(501, texts::kNotImplemented);
      return false;
    }
    // HTTP/1.0 has no chunked framing: a message that claims it is read as faulty (and the
    // connection closed), never kept alive with a body a proxy may have framed otherwise.
    if (request_.minor_version == 0) {
      fail(400, texts::kBadRequest);
      return false;
    }
    phase_ = Phase::kChunkSize;
  } else if (length) {
    // Checked before std::stoull, which would throw on empty text and accept a sign. The cap of 18
    // digits that follows keeps the number within 64 bits.
    if (length->empty() || length->find_first_not_of("0123456789") != std::string::npos) {
      fail(400, texts::kBadRequest);
      return false;
    }
    // Refused on its declared size, before a byte of the body is read.
    if (length->size() > 18 || std::stoull(*length) > limits_.max_body_bytes) {
      fail(413, texts::kTooLarge);
      return false;
    }
    remaining_ = static_cast<std::size_t>(std::stoull(*length));
    phase_ = remaining_ > 0 ? Phase::kFixedBody : Phase::kDone;
  } else {
    phase_ = Phase::kDone;
  }
  // Only set when a body is still to come, so a request without one never prompts an interim
  // answer.
  expects_continue_ =
      phase_ != Phase::kDone && request_.minor_version == 1 && expect && iequals(*expect, "100-continue");
  // Kept apart because remaining_ counts down while the body is read; it sizes the reservation in
  // read_body().
  declared_ = remaining_;
  return true;
}

RequestParser::State RequestParser::read_body() {
  // The read position in buffer_. Bytes behind it are erased once on leaving, not after every
  // chunk, which would shift the rest of the buffer each time.
  std::size_t at = 0;
  auto consume = [this, &at] {
    buffer_.erase(0, at);
    at = 0;
  };
  while (true) {
    switch (phase_) {
      case Phase::kDone: consume(); return State::kComplete;
      case Phase::kFixedBody:
        if (at < buffer_.size()) {
          expects_continue_ = false;
          // Reserved once the body begins (a length alone reserves nothing); pages the sender does
          // not fill are never touched, so they cost no memory.
          if (request_.body.capacity() < declared_) request_.body.reserve(declared_);
        }
        if (!append_body(at)) {
          consume();
          return State::kNeedMore;
        }
        phase_ = Phase::kDone;
        break;
      case Phase::kChunkSize: {
        std::size_t end = line_end(buffer_, at);
        if (end == std::string::npos) {
          // Must come before the size test: only then is buffer_.size() the length of the
          // unfinished line alone.
          consume();
          return buffer_.size() > kMaxChunkLine ? fail(400, texts::kBadRequest) : State::kNeedMore;
        }
        if (end - at > kMaxChunkLine) return fail(400, texts::kBadRequest);
        expects_continue_ = false;
        const auto framing = framing_line_at(buffer_, at, end);
        if (!framing) return fail(400, texts::kBadRequest);
        // Only the size: an extension after it (";name=value"), which no client of this server
        // sends, is refused rather than read one way here and another by a proxy.
        std::string_view digits = *framing;
        if (digits.empty() || digits.size() > 15 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
          return fail(400, texts::kBadRequest);
        }
        // At most 15 hex digits get here, so the value stays below 2^60 and cannot overflow 64
        // bits. "1A" gives 26.
        std::size_t size = std::stoull(std::string(digits), nullptr, 16);
        at = end + 1;
        // Judged on the announced size, before the chunk's data is appended: with a limit of 100
        // and 90 bytes decoded, a chunk of 20 is refused.
        if (size > limits_.max_body_bytes || request_.body.size() + size > limits_.max_body_bytes) {
          return fail(413, texts::kTooLarge);
        }
        remaining_ = size;
        phase_ = size == 0 ? Phase::kTrailers : Phase::kChunkData;
        break;
      }
      case Phase::kChunkData:
        if (!append_body(at)) {
          consume();
          return State::kNeedMore;
        }
        phase_ = Phase::kChunkDataEnd;
        break;
      case Phase::kChunkDataEnd: {
        std::size_t end = line_end(buffer_, at);
        if (end == std::string::npos) {
          consume();
          // Only CR LF may follow the data, so three bytes without a '\n' are already wrong.
          return buffer_.size() > 2 ? fail(400, texts::kBadRequest) : State::kNeedMore;
        }
        const auto framing = framing_line_at(buffer_, at, end);
        if (!framing || !framing->empty()) return fail(400, texts::kBadRequest);
        at = end + 1;
        phase_ = Phase::kChunkSize;
        break;
      }
      case Phase::kTrailers: {
        std::size_t end = line_end(buffer_, at);
        if (end == std::string::npos) {
          consume();
          // Adds the lines already dropped to the unfinished one, so a trailer section spread over
          // many reads meets the same bound.
          return trailer_bytes_ + buffer_.size() > limits_.max_header_bytes ? fail(431, texts::kHeadersTooLarge)
                                                                            : State::kNeedMore;
        }
        const auto framing = framing_line_at(buffer_, at, end);
        if (!framing || (!framing->empty() && !is_field_line(*framing))) return fail(400, texts::kBadRequest);
        // Trailer fields are read past and dropped, within the bound of a header section.
        trailer_bytes_ += end + 1 - at;
        if (trailer_bytes_ > limits_.max_header_bytes) return fail(431, texts::kHeadersTooLarge);
        at = end + 1;
        if (framing->empty()) phase_ = Phase::kDone;
        break;
      }
      // advance() does not enter with these phases; they are listed to complete the switch.
      case Phase::kHeaders:
      case Phase::kFailed: return State::kFailed;
    }
  }
}

bool RequestParser::append_body(std::size_t& at) {
  // With 10 bytes remaining and 4 buffered, 4 are appended, 6 remain and the answer is false.
  // Bytes beyond the body or chunk stay for the next phase.
  std::size_t take = std::min(remaining_, buffer_.size() - at);
  request_.body.append(buffer_, at, take);
  at += take;
  remaining_ -= take;
  return remaining_ == 0;
}

// Call after kComplete; the phase is not checked here. buffer_ is left alone, and its size becomes
// the new request_bytes_, since what it holds belongs to the next request.
HttpRequest RequestParser::take() {
  HttpRequest out = std::move(request_);
  request_ = HttpRequest{};
  phase_ = Phase::kHeaders;
  remaining_ = 0;
  trailer_bytes_ = 0;
  expects_continue_ = false;
  request_bytes_ = buffer_.size();
  return out;
}

bool is_valid_host_header(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    auto close = host.find(']');
    // At least two characters must stand between the brackets: "[::]" has its close at 3 and
    // passes, "[:]" has it at 2 and fails.
    if (close == std::string_view::npos || close < 3) return false;
    std::string_view inside = host.substr(1, close - 1);
    if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves an empty
    // name.
    auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
  }
  // Without a port the view is empty and passes both tests; a colon with nothing after it was
  // refused above.
  return port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace tovalnex::server
