#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

// UTC now as a date-time value, from the standard library's own clock.
TDateTime UtcNow() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

TEST(Clock, LocalTimeIsUtcShiftedByTheOffsetInForce) {
  const TDateTime local = NowLocal();
  const TDateTime shifted = UtcToLocalNow(UtcNow());
  EXPECT_NEAR(local, shifted, 5.0 / 86400);
  // The offset is whole minutes (no zone in use has seconds) and within a day.
  const double offsetMinutes = (UtcToLocalNow(40000.0) - 40000.0) * 1440;
  EXPECT_NEAR(offsetMinutes, std::round(offsetMinutes), 1e-6);
  EXPECT_LT(std::fabs(offsetMinutes), 24 * 60);
}

}  // namespace
