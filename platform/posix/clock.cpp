#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

namespace {

TDateTime FromTm(const struct tm& t, int millisecond) {
  DateTimeParts p;
  p.year = t.tm_year + 1900;
  p.month = t.tm_mon + 1;
  p.day = t.tm_mday;
  p.hour = t.tm_hour;
  p.minute = t.tm_min;
  // A leap second is shown as the last ordinary one.
  p.second = t.tm_sec > 59 ? 59 : t.tm_sec;
  p.millisecond = millisecond;
  return EncodeDateTime(p);
}

}  // namespace

TDateTime NowLocal() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  return FromTm(local, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime UtcToLocalNow(TDateTime utc) {
  // The offset in force at this moment (summer time included), applied to any UTC moment.
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const long offsetSeconds = static_cast<long>(timegm(&local) - now);
  return AddSeconds(utc, offsetSeconds);
}
