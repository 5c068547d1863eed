#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/store.hpp"

namespace tovalnex::server {

// The system clock, in whole seconds.
Seconds now_seconds();

// "YYYY-MM-DD HH:MM:SS" (the client's form) or RFC 3339 ("YYYY-MM-DDTHH:MM:SS", an optional
// fraction, then "Z" or an offset ±HH:MM, or nothing for UTC). The fraction is dropped: the
// client's marks have one-second precision. Nothing else is accepted.
std::optional<Seconds> parse_time(std::string_view text);

// "YYYY-MM-DD HH:MM:SS", UTC: the form of server_time, which the client sends back as last_sync_at.
std::string format_client_time(Seconds time);

// "YYYY-MM-DDTHH:MM:SS+00:00": the app's own timestamp form for a whole second, so that its merge,
// which compares timestamps as text, orders a pulled note correctly against the ones it wrote.
std::string format_app_time(Seconds time);

}  // namespace tovalnex::server
