#pragma once

#include <chrono>
#include <string>

namespace tovalnex {

using NanoTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC with the offset "+00:00". The fraction is left out when zero and otherwise
// has 3, 6 or 9 digits: the fewest that hold it exactly. "2025-03-04T05:06:07.250+00:00".
std::string format_timestamp(NanoTime time);

// The current UTC time with the clock's full precision, formatted as above.
std::string now_timestamp();

}  // namespace tovalnex
