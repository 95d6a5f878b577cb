#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock.h"

namespace {

class WithTimeZone {
 public:
  explicit WithTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~WithTimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TDateTime UtcNow() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

TEST(PosixClock, AppliesTheZonesOffset) {
  struct Case {
    const char* tz;
    double hours;  // east of UTC
  };
  // POSIX zone strings count west: "XXX-3" is three hours ahead of UTC.
  const Case cases[] = {{"UTC0", 0}, {"XXX-3", 3}, {"YYY5", -5}, {"ZZZ-5:30", 5.5}};
  for (const Case& c : cases) {
    WithTimeZone zone(c.tz);
    const TDateTime utc = UtcNow();
    EXPECT_NEAR(UtcToLocalNow(utc) - utc, c.hours / 24, 1e-9) << c.tz;
    EXPECT_NEAR(NowLocal(), utc + c.hours / 24, 5.0 / 86400) << c.tz;
  }
}

TEST(PosixClock, ShiftsMomentsBeforeTheZeroDateTheSameWay) {
  // 1800-01-01 12:00 UTC, and 1899-12-30 02:00 UTC just after the zero date.
  DateTimeParts old;
  old.year = 1800;
  old.month = 1;
  old.day = 1;
  old.hour = 12;
  DateTimeParts nearZero = {1899, 12, 30, 2, 0, 0, 0};
  struct Case {
    const char* tz;
    const DateTimeParts& utc;
    int day, hour;  // local
  };
  const Case cases[] = {{"EST5", old, 1, 7},
                        {"XXX-3", old, 1, 15},
                        {"EST5", nearZero, 29, 21},
                        {"XXX-3", nearZero, 30, 5}};
  for (const Case& c : cases) {
    WithTimeZone zone(c.tz);
    const DateTimeParts local = DecodeDateTime(UtcToLocalNow(EncodeDateTime(c.utc)));
    EXPECT_EQ(local.day, c.day) << c.tz << " " << c.utc.year;
    EXPECT_EQ(local.hour, c.hour) << c.tz << " " << c.utc.year;
  }
}

TEST(PosixClock, TakesTheOffsetInForceNowForAnyMoment) {
  // Summer time all year round: the zone's daylight rule starts on day 0 and ends on day 365.
  WithTimeZone zone("AAA-1BBB,J1/0,J365/24");
  const TDateTime utc = UtcNow();
  const double now = UtcToLocalNow(utc) - utc;
  EXPECT_NEAR(now, 2.0 / 24, 1e-9);
  // A moment in another season gets the same offset: the one in force now.
  EXPECT_NEAR(UtcToLocalNow(utc - 180) - (utc - 180), now, 1e-9);
}

}  // namespace
