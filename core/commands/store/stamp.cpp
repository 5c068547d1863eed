/*
 * Turns stamps into time points and back, with two readers that follow different rules.
 * parse_timestamp_ms takes a time without an offset as local and cuts it to milliseconds;
 * app_timestamp_of takes it as UTC, keeps nine digits and writes the stamp anew. Both move one
 * position through the text with digits() and take(), and refuse whatever is left over at the end.
 * format_utc writes the app's form for every function here that produces it, while the cloud's
 * form has its own writer. The only state kept between calls is the last time now_timestamp gave
 * out.
 */
#include "core/commands/store/stamp.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

namespace tovalnex {

namespace {

// A whole second and its fraction in the form of format_timestamp. Apart, so that years beyond the
// nanosecond clock's range (1678 to 2262) are written too.
std::string format_utc(std::chrono::sys_seconds time, long long nanos) {
  using namespace std::chrono;
  // Floor, not truncation, keeps the time of day positive before 1970: second -1 becomes
  // 1969-12-31 23:59:59.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()));
  // `nanos` must lie in 0 to 999999999. 250000000 gives ".250", 250100000 gives ".250100" and 1
  // gives ".000000001"; the zero padding keeps each digit in its place.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03lld",
                              static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%06lld",
                              static_cast<long long>(nanos / 1'000));
    } else {
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%09lld",
                              static_cast<long long>(nanos));
    }
  }
  return std::string(text, static_cast<std::size_t>(length)) + "+00:00";
}

}  // namespace

std::string format_timestamp(NanoTime time) {
  // Rounding down leaves a remainder that is never negative, as format_utc needs: one nanosecond
  // before 1970 is second -1 and 999999999 nanoseconds.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  return format_utc(whole, (time - whole).count());
}

std::string now_timestamp() {
  static std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::min()};
  const std::int64_t clock = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())
                                 .time_since_epoch()
                                 .count();
  std::int64_t previous = last.load();
  std::int64_t next = 0;
  // A failed exchange loads the newer value into `previous`, so `next` is worked out again and no
  // two threads get the same time. With clock and last both at 500 the answer is 501; if another
  // thread stores 501 first, it becomes 502.
  do {
    next = std::max(clock, previous + 1);
  } while (!last.compare_exchange_weak(previous, next));
  return format_timestamp(NanoTime{std::chrono::nanoseconds{next}});
}

int sub_millisecond_nanos(std::string_view stamp) {
  const std::size_t dot = stamp.find('.');
  if (dot == std::string_view::npos) return 0;
  int nanos = 0;
  std::size_t digit = 0;
  // The first three digits are only counted and those past the ninth are ignored. For ".2501" this
  // leaves 1 after four digits, and the padding below makes it 100000.
  for (std::size_t pos = dot + 1; pos < stamp.size() && std::isdigit(static_cast<unsigned char>(stamp[pos]));
       ++pos, ++digit)
    if (digit >= 3 && digit < 9) nanos = nanos * 10 + (stamp[pos] - '0');
  for (; digit < 9; ++digit)
    if (digit >= 3) nanos *= 10;
  return nanos;
}

namespace {

// Reads exactly `count` digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // `pos` moves only when all the digits were read, so a failed call leaves it where it was.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

// Leaves `pos` alone on a mismatch, so callers can try one character after another at the same
// place.
bool take(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// A wall-clock time of this machine's zone as UTC, the way mktime reads it.
std::optional<std::chrono::sys_seconds> from_local(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value leaves it to mktime to find out whether daylight saving time applies on that
  // date.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::sys_seconds{std::chrono::seconds{seconds}};
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_timestamp(std::string_view text) {
  const auto parsed = parse_timestamp_ms(text);
  if (!parsed) return std::nullopt;
  // Rounds down, so 07.999 stays second 7.
  return std::chrono::floor<std::chrono::seconds>(*parsed);
}

std::optional<StampMs> parse_timestamp_ms(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !take(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !take(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day) return std::nullopt;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // The digits alone would allow days such as 2025-02-30; the calendar check refuses them.
  if (!date.ok()) return std::nullopt;
  // A date alone is midnight UTC, unlike a date with a time but no offset, which is local.
  if (pos == text.size()) return sys_days{date};

  if (!take(text, pos, 'T') && !take(text, pos, ' ')) return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !take(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  int millis = 0;
  // Seconds may be missing, but a fraction is read only after them.
  if (take(text, pos, ':')) {
    const auto read = digits(text, pos, 2);
    if (!read) return std::nullopt;
    second = *read;
    if (take(text, pos, '.')) {
      const std::size_t start = pos;
      // Digits past the milliseconds are cut off, not rounded.
      for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
        if (pos - start < 3) millis = millis * 10 + (text[pos] - '0');
      if (pos == start) return std::nullopt;
      // Fills up short fractions: ".5" is read as 5 and becomes 500 milliseconds.
      for (std::size_t n = pos - start; n < 3; ++n) millis *= 10;
    }
  }
  // Hour 24 passes only with zero minutes and seconds, and the sums below carry it into the next
  // day: 2025-03-04T24:00Z is 2025-03-05T00:00Z.
  if (*hour > 24 || *minute > 59 || second > 59 || (*hour == 24 && (*minute != 0 || second != 0))) return std::nullopt;
  if (pos == text.size()) {
    const auto local = from_local(*year, *month, *day, *hour, *minute, second);
    if (!local) return std::nullopt;
    return *local + milliseconds{millis};
  }

  const StampMs utc = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{second} + milliseconds{millis};
  if (take(text, pos, 'Z')) return pos == text.size() ? std::optional(utc) : std::nullopt;
  const char sign = pos < text.size() ? text[pos] : '\0';
  if (sign != '+' && sign != '-') return std::nullopt;
  ++pos;
  const auto offset_hours = digits(text, pos, 2);
  if (!offset_hours || !take(text, pos, ':')) return std::nullopt;
  const auto offset_minutes = digits(text, pos, 2);
  if (!offset_minutes || pos != text.size() || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
  const minutes offset = hours{*offset_hours} + minutes{*offset_minutes};
  // The offset says how far the written time is ahead of UTC, so it is taken away: 05:06+07:00 is
  // 22:06 UTC on the day before.
  return sign == '+' ? utc - offset : utc + offset;
}

// Works on whole seconds and carries the fraction beside them untouched, which is exact because
// offsets are whole minutes.
std::optional<std::string> app_timestamp_of(std::string_view stamp) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto year = digits(stamp, pos, 4);
  if (!year || !take(stamp, pos, '-')) return std::nullopt;
  const auto month = digits(stamp, pos, 2);
  if (!month || !take(stamp, pos, '-')) return std::nullopt;
  const auto day = digits(stamp, pos, 2);
  if (!day) return std::nullopt;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  if (!take(stamp, pos, 'T') && !take(stamp, pos, 't') && !take(stamp, pos, ' ')) return std::nullopt;
  const auto hour = digits(stamp, pos, 2);
  if (!hour || !take(stamp, pos, ':')) return std::nullopt;
  const auto minute = digits(stamp, pos, 2);
  if (!minute || !take(stamp, pos, ':')) return std::nullopt;
  const auto second = digits(stamp, pos, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  long long nanos = 0;
  if (take(stamp, pos, '.')) {
    const std::size_t start = pos;
    // Stops after a tenth digit: that is enough to refuse the stamp, and it keeps `nanos` far from
    // overflow however long the text is.
    while (pos < stamp.size() && std::isdigit(static_cast<unsigned char>(stamp[pos])) && pos - start < 10) {
      nanos = nanos * 10 + (stamp[pos] - '0');
      ++pos;
    }
    const std::size_t count = pos - start;
    if (count == 0 || count > 9) return std::nullopt;
    // Scales to nanoseconds: ".25" is read as 25 and takes seven more zeros, giving 250000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  sys_seconds time = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
  // The end of the text counts as "Z". Testing it here also means that a character is left to read
  // as the sign in the other branch.
  if (take(stamp, pos, 'Z') || take(stamp, pos, 'z') || pos == stamp.size()) {
    if (pos != stamp.size()) return std::nullopt;
  } else {
    const char sign = stamp[pos++];
    if (sign != '+' && sign != '-') return std::nullopt;
    const auto offset_hours = digits(stamp, pos, 2);
    if (!offset_hours || !take(stamp, pos, ':')) return std::nullopt;
    const auto offset_minutes = digits(stamp, pos, 2);
    if (!offset_minutes || pos != stamp.size() || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    const minutes offset = hours{*offset_hours} + minutes{*offset_minutes};
    time = sign == '+' ? time - offset : time + offset;
  }
  // Checked after the offset is applied, since that can cross a year's end:
  // 0000-01-01T00:00:00+01:00 falls in year -1 and gives no value.
  const std::chrono::year utc_year = year_month_day{floor<days>(time)}.year();
  if (utc_year < std::chrono::year{0} || utc_year > std::chrono::year{9999}) return std::nullopt;
  return format_utc(time, nanos);
}

std::string format_cloud_datetime(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                                   static_cast<int>(clock.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

// Reads by the page's rules, so a stamp without an offset is converted from local time to UTC, and
// any fraction is dropped. `fallback` is returned as given, without a check of its form.
std::string cloud_datetime_of(std::string_view stamp, std::string_view fallback) {
  const auto parsed = parse_timestamp(stamp);
  return parsed ? format_cloud_datetime(*parsed) : std::string(fallback);
}

}  // namespace tovalnex
