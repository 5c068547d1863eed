#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/store.hpp"

namespace tovalnex::server {

// The times the server takes and gives: 1970-01-01 00:00:00 to 9999-12-31 23:59:59 UTC, whose
// texts all have a four-digit year, so that as text they sort like the times they stand for.
inline constexpr Seconds kEarliestTime = 0;
inline constexpr Seconds kLatestTime = 253402300799;

// The system clock, in whole seconds.
Seconds now_seconds();

// "YYYY-MM-DD HH:MM:SS" (the client's form) or RFC 3339 ("YYYY-MM-DDTHH:MM:SS", an optional
// fraction, then "Z" or an offset ±HH:MM, or nothing for UTC), between kEarliestTime and
// kLatestTime once in UTC. The fraction is dropped: the client's marks have one-second precision.
// Nothing else is accepted.
std::optional<Seconds> parse_time(std::string_view text);

// The formats clamp `time` to kEarliestTime..kLatestTime.

// "YYYY-MM-DD HH:MM:SS", UTC: the form of server_time, which the client sends back as last_sync_at.
std::string format_client_time(Seconds time);

// "YYYY-MM-DDTHH:MM:SS+00:00": the app's own timestamp form for a whole second, so that its merge,
// which compares timestamps as text, orders a pulled note correctly against the ones it wrote.
std::string format_app_time(Seconds time);

}  // namespace tovalnex::server
