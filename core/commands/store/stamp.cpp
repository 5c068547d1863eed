#include "core/commands/store/stamp.hpp"

#include <cstdio>

namespace tovalnex {

std::string format_timestamp(NanoTime time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time) - day};
  const auto nanos = (time - floor<seconds>(time)).count();
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()));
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

std::string now_timestamp() {
  return format_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace tovalnex
