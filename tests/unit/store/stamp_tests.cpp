/*
 * Checks how note time stamps become the cloud's UTC form, "YYYY-MM-DD hh:mm:ss". A table of
 * stamps runs under a fixed time zone, because a stamp without a zone is read as local time. The
 * formatter is then checked directly on known instants.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/commands/store/stamp.hpp"

namespace tovalnex {
namespace {

// Sets the process's time zone while it lives.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copies the old value before setenv, which may invalidate the pointer that getenv returned.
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
  // Empty when TZ was not set at all; the destructor then removes the variable, since an empty TZ
  // is a different setting.
  std::optional<std::string> previous_;
};

TEST(CloudDatetime, StampsBecomeUtcSecondsAsAWebPageReadsThem) {
  const TimeZone zone("Asia/Ho_Chi_Minh");  // UTC+7 all year
  struct Case {
    std::string stamp;
    std::string expected;  // empty: unreadable, the fallback is taken
  };
  // An offset is subtracted to reach UTC: 23:30 at -02:30 becomes 02:00 on the next day, and 01:00
  // at +07:00 becomes 18:00 on the day before.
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
  // Hour 9, minute 5 and second 3 each need a leading zero.
  EXPECT_EQ(format_cloud_datetime(sys_days{year{2026} / 12 / 14} + hours{9} + minutes{5} + seconds{3}),
            "2026-12-14 09:05:03");
}

}  // namespace
}  // namespace tovalnex
