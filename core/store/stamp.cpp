/*
 * Turns clock readings into UTC text and the system's random numbers into ids. now_timestamp only
 * supplies the current time to format_timestamp; new_uuid_v4 is independent of both, and no state
 * is kept between calls.
 */
#include "core/store/stamp.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace tovalnex {

// The fraction has 0, 3, 6 or 9 digits, the shortest of these that is exact: 120,000,000 ns gives
// ".120", 1,500,000 ns ".001500" and 1,500 ns ".000001500".
std::string format_timestamp(NanoTime time) {
  using namespace std::chrono;
  // floor rounds towards the past, so a time before 1970 still gets the right day and a clock and
  // fraction that are not negative.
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

std::string new_uuid_v4() {
  // random_device draws from the OS generator: ids must not repeat across runs or machines.
  std::random_device random;
  std::array<std::uint8_t, 16> bytes{};
  // Four draws of 32 bits fill the 16 bytes, the lowest byte of a word first.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = random();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens
  // fill the 36 reserved.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(hex[bytes[i] >> 4]);
    id.push_back(hex[bytes[i] & 0xF]);
  }
  return id;
}

}  // namespace tovalnex
