/*
 * Converts between whole-second UTC counts and the two timestamp texts, using integer calendar
 * arithmetic instead of the C library's time zone functions. Incoming text goes through
 * parse_time, which checks each part by its position, turns the date into days with
 * days_from_civil and adds the time of day. Outgoing times go through the shared helper format,
 * which clamps the value and splits it with civil_from_seconds, the inverse calculation. Nothing
 * is kept between calls, so they need no order.
 */
#include "server/timestamps.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tovalnex::server {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives -400 / 400 = era -1, and yoe is then 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Years start in March here, which puts the leap day last: 1 March gives 0, and 29 February
  // gives (153 * 11 + 2) / 5 + 29 - 1 = 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civil_from_seconds(Seconds time) {
  std::int64_t days = time / 86400;
  std::int64_t rest = time % 86400;
  // A negative time leaves a negative remainder: -1 is day 0, rest -1, and becomes day -1, rest
  // 86399, which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing. The last day of an era, 146096, gives (146096 - 100 +
  // 4 - 1) / 365 = 399; a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return {y,
          m,
          d,
          static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest % 3600 / 60),
          static_cast<unsigned>(rest % 60)};
}

bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

std::string format(Seconds time, const char* pattern) {
  // Clamped, should a time outside the range ever reach here (a row stored before the range was
  // checked): a stamp the server gives out is always one it takes back.
  Civil c = civil_from_seconds(std::clamp(time, kEarliestTime, kLatestTime));
  // Both patterns must take one long long and then five unsigned values in this order. The longer
  // result has 25 characters.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute,
                c.second);
  return buffer;
}

}  // namespace

Seconds now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<Seconds> parse_time(std::string_view text) {
  unsigned year, month, day, hour, minute, second;
  if (text.size() < 19 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != ' ' && text[10] != 'T') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // February has 29 here; the leap year rule below then refuses the 29th in years such as 1900.
  static constexpr unsigned kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;

  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start || at - start > 9) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < text.size()) {
    if (text[10] != 'T') return std::nullopt;  // the blank form carries no zone: it is UTC
    if (text[at] == 'Z' && at + 1 == text.size()) {
      ++at;
    } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size() && text[at + 3] == ':') {
      unsigned oh, om;
      if (!digits(text, at + 1, 2, oh) || !digits(text, at + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
      // The offset is subtracted below: 10:00:00+07:00 gives 25200 here and ends as 03:00:00 UTC.
      offset = (text[at] == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
      at += 6;
    } else {
      return std::nullopt;
    }
  }
  if (at != text.size()) return std::nullopt;
  const Seconds time = days_from_civil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
                       std::int64_t{minute} * 60 + second - offset;
  // In UTC, an offset can push a time of year 9999 into year 10000 or one of 1970 into 1969.
  if (time < kEarliestTime || time > kLatestTime) return std::nullopt;
  return time;
}

std::string format_client_time(Seconds time) { return format(time, "%04lld-%02u-%02u %02u:%02u:%02u"); }

std::string format_app_time(Seconds time) { return format(time, "%04lld-%02u-%02uT%02u:%02u:%02u+00:00"); }

}  // namespace tovalnex::server
