/*
 * Checks the stamps put on notes: that new ones strictly increase across threads, how the digits
 * past the millisecond are read, and how a stamp turns into the cloud's UTC form. Order is judged
 * by two values together, the parsed milliseconds and the nanoseconds left over. The conversion
 * tests depend on the process's time zone, so a guard object fixes it for the length of the test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/store/stamp.hpp"

namespace tovalnex {
namespace {

// Sets the process's time zone while it lives.
class TimeZone {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. tzset makes the C library take up the new zone.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty string: the first is
  // undone with unsetenv, the second by setting it again.
  std::optional<std::string> previous_;
};

// Changes made in one tick of the clock (a coarse clock, a fast machine) still get stamps in the
// order they were made, from any thread.
TEST(NowTimestamp, EachStampIsLaterThanTheOneBefore) {
  // Pairs compare by the first value and then the second, which gives order to the nanosecond. An
  // unreadable stamp makes value() throw and so fails the test.
  const auto order_of = [](const std::string& stamp) {
    return std::pair(parse_timestamp_ms(stamp).value().time_since_epoch().count(), sub_millisecond_nanos(stamp));
  };
  // One list per thread, sized before the threads start, so they write without a lock and the
  // references they hold stay valid.
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& stamps : made)
    threads.emplace_back([&stamps] {
      for (int i = 0; i < 20'000; ++i) stamps.push_back(now_timestamp());
    });
  for (auto& thread : threads) thread.join();
  // Order is checked only within a thread, as the order between threads is not known here. Across
  // them stamps must merely differ: a duplicate would collapse in the set and leave fewer than
  // 80,000.
  std::set<std::pair<std::int64_t, int>> all;
  for (const auto& stamps : made) {
    for (std::size_t i = 1; i < stamps.size(); ++i)
      ASSERT_LT(order_of(stamps[i - 1]), order_of(stamps[i])) << stamps[i - 1] << " then " << stamps[i];
    for (const auto& stamp : stamps) all.insert(order_of(stamp));
  }
  EXPECT_EQ(all.size(), 4u * 20'000u);
}

// Missing digits count as zeros: .1234 s is 123 ms and 0.4 ms more, hence 400,000 ns. A stamp with
// three digits or fewer, or no time at all, gives 0.
TEST(NowTimestamp, TheFractionPastTheMillisecondOrdersStampsWithinIt) {
  const std::pair<const char*, int> cases[] = {
      {"2025-01-01T00:00:00.123456789+00:00", 456'789},
      {"2025-01-01T00:00:00.123456+00:00", 456'000},
      {"2025-01-01T00:00:00.1234+00:00", 400'000},
      {"2025-01-01T00:00:00.123+00:00", 0},
      {"2025-01-01T00:00:00.5Z", 0},
      {"2025-01-01T00:00:00+00:00", 0},
      {"2025-01-01", 0},
  };
  for (const auto& [stamp, nanos] : cases) EXPECT_EQ(sub_millisecond_nanos(stamp), nanos) << stamp;
}

TEST(CloudDatetime, StampsBecomeUtcSecondsAsAWebPageReadsThem) {
  // A zone away from UTC is needed to tell local from UTC readings: 07:00 without a zone must
  // become 00:00, which a machine running on UTC would not show.
  const TimeZone zone("Asia/Ho_Chi_Minh");  // UTC+7 all year
  struct Case {
    std::string stamp;
    std::string expected;  // empty: unreadable, the fallback is taken
  };
  // Offsets are subtracted and may move the date: 01:00+07:00 is 18:00 the day before, and
  // 23:30-02:30 is 02:00 the day after. Hour 24 rolls into the next day, but February 30, hour 25,
  // an offset without its colon, trailing text and one-digit fields are unreadable.
  const std::vector<Case> cases = {
      {"2025-03-04T05:06:07.250+00:00", "2025-03-04 05:06:07"},
      {"2025-03-04T05:06:07.999999999+00:00", "2025-03-04 05:06:07"},  // cut, not rounded
      {"2025-03-04T05:06:07Z", "2025-03-04 05:06:07"},
      {"2025-03-04T05:06:07.5Z", "2025-03-04 05:06:07"},
      {"2025-03-04T01:00:00+07:00", "2025-03-03 18:00:00"},
      {"2025-03-03T23:30:00-02:30", "2025-03-04 02:00:00"},
      {"2025-03-04T05:06Z", "2025-03-04 05:06:00"},
      {"2025-03-04", "2025-03-04 00:00:00"},           // a date alone is UTC
      {"2025-03-04T07:00:00", "2025-03-04 00:00:00"},  // no zone: this machine's local time
      {"2025-03-04 07:00:00", "2025-03-04 00:00:00"},  // the cloud's own form, read as local
      {"2024-12-31T24:00:00Z", "2025-01-01 00:00:00"},
      {"", ""},
      {"yesterday", ""},
      {"2025-02-30T00:00:00Z", ""},
      {"2025-03-04T25:00:00Z", ""},
      {"2025-03-04T05:06:07+0700", ""},
      {"2025-03-04T05:06:07Zjunk", ""},
      {"2025-3-4", ""},
  };
  for (const auto& c : cases) {
    const std::string expected = c.expected.empty() ? "FALLBACK" : c.expected;
    EXPECT_EQ(cloud_datetime_of(c.stamp, "FALLBACK"), expected) << c.stamp;
  }
}

TEST(CloudDatetime, FormatsWithTwoDigitFieldsAndOneBlank) {
  using namespace std::chrono;
  EXPECT_EQ(format_cloud_datetime(sys_days{year{1970} / 1 / 1}), "1970-01-01 00:00:00");
  // 9:05:03 has a single digit in every time field, so a missing leading zero would show in each
  // of them.
  EXPECT_EQ(format_cloud_datetime(sys_days{year{2026} / 12 / 14} + hours{9} + minutes{5} + seconds{3}),
            "2026-12-14 09:05:03");
}

}  // namespace
}  // namespace tovalnex
