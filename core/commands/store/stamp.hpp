#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovalnex {

using NanoTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC with the offset "+00:00". The fraction is left out when zero and otherwise
// has 3, 6 or 9 digits: the fewest that hold it exactly. "2025-03-04T05:06:07.250+00:00".
std::string format_timestamp(NanoTime time);

// The current UTC time with the clock's full precision, formatted as above. Each answer is later
// than the one before it in this process, even when the clock has not moved on (a coarse clock, two
// changes in one tick) or has gone back: lists ordered by these stamps never tie on their own.
std::string now_timestamp();

// `stamp` in the form above, when it is RFC 3339 with any offset ("Z", "+07:00", "-05:30") or
// "YYYY-MM-DD HH:MM:SS" without one, which is UTC; "T", "t" or one blank between date and time, and
// a fraction of up to 9 digits, which is kept. No value for anything else (a date that does not
// exist, hour 24, a leap second, more digits) or a time outside the years 0000 to 9999 in UTC.
// Unlike parse_timestamp, which reads what a web page's Date reads, no time is local.
std::optional<std::string> app_timestamp_of(std::string_view stamp);

// Reads the ISO 8601 forms of a date the way a web page's Date does: "YYYY-MM-DD" (UTC), and a
// date with "T" or one blank, then HH:MM, optional :SS and fraction, then "Z", an offset ±HH:MM or
// nothing (local time). Anything else gives no value.
std::optional<std::chrono::sys_seconds> parse_timestamp(std::string_view text);

// The same, to the millisecond, as the page's Date keeps it (further digits are cut off).
using StampMs = std::chrono::sys_time<std::chrono::milliseconds>;
std::optional<StampMs> parse_timestamp_ms(std::string_view text);

// The nanoseconds of a stamp's fraction past its milliseconds (the fraction's 4th to 9th digits),
// 0 when it has none: with parse_timestamp_ms, the stamp's full order.
int sub_millisecond_nanos(std::string_view stamp);

// UTC "YYYY-MM-DD HH:MM:SS", the form the cloud's notes endpoint reads.
std::string format_cloud_datetime(std::chrono::sys_seconds time);

// The stamp in that form, or `fallback` when it is empty or cannot be read.
std::string cloud_datetime_of(std::string_view stamp, std::string_view fallback);

}  // namespace tovalnex
