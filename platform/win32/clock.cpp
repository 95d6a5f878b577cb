#include "platform/clock.h"

#include <windows.h>

#include <cmath>

TDateTime NowLocal() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  DateTimeParts p;
  p.year = st.wYear;
  p.month = st.wMonth;
  p.day = st.wDay;
  p.hour = st.wHour;
  p.minute = st.wMinute;
  p.second = st.wSecond;
  p.millisecond = st.wMilliseconds;
  return EncodeDateTime(p);
}

TDateTime UtcToLocalNow(TDateTime utc) {
  // The bias in force at this moment (daylight saving included), applied to any UTC moment.
  FILETIME utcNow, localNow;
  GetSystemTimeAsFileTime(&utcNow);
  if (!FileTimeToLocalFileTime(&utcNow, &localNow)) return utc;
  auto ticks = [](const FILETIME& f) {
    return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) |
                                  f.dwLowDateTime);
  };
  // 100-ns ticks, rounded to whole seconds.
  const long long offsetSeconds =
      std::llround(static_cast<double>(ticks(localNow) - ticks(utcNow)) / 1e7);
  return AddSeconds(utc, offsetSeconds);
}
