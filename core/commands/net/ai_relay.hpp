#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/commands/net/http_client.hpp"

namespace tovalnex {

// Relays one AI provider request: POST `body` byte for byte to `url` with the page's headers and
// Content-Type: application/json after them. Answers the reply text on 2xx, otherwise
// "API Error (<status>): <reply>" or a Network error / Parse error text. The reply is never parsed.
Result<std::string> relay_ai_request(const std::string& url, const HeaderList& headers, const std::string& body,
                                     const HttpTimeouts& timeouts = {});

}  // namespace tovalnex
