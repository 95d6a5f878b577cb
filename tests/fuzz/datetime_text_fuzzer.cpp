// Date-time text under a few fixed regional forms: any text that reads as a date-time writes
// back as text that reads to the same text again, and any value in range writes as text that
// reads back to it (to the second, or to the day when the time is midnight). Forms taken from
// the input itself must not break the reader or the writer either.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/datetime.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The forms of the machines the program meets: Ukrainian and Russian, US English, ISO-like,
// two-digit years, a 12-hour clock with the texts in front, and separators longer than one
// character. Each: short date, long time, date and time separators, morning and afternoon.
const RegionalForms kForms[] = {
    {"dd.MM.yyyy", "H:mm:ss", ".", ":", "AM", "PM"},
    {"M/d/yyyy", "h:mm:ss tt", "/", ":", "AM", "PM"},
    {"yyyy-MM-dd", "HH:mm:ss", "-", ":", "AM", "PM"},
    {"dd/MM/yy", "HH:mm:ss", "/", ":", "AM", "PM"},
    {"d.M.yy", "tt h:mm:ss", ".", ":", "\xc4\xcf", "\xcf\xcf"},
    {"yyyy/MM/dd", "H.mm.ss", ". ", ".", "AM", "PM"},
};

constexpr int kCurrentYear = 2024;

// Stays within the years 1 to 9999 and at whole seconds, as a stored date-time does.
TDateTime ValueFrom(FuzzedDataProvider& in) {
  const int64_t day = in.ConsumeIntegralInRange<int64_t>(-693593, 2958465);
  const int64_t second = in.ConsumeIntegralInRange<int64_t>(0, 86399);
  const double fraction = static_cast<double>(second) / 86400.0;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the forms and what is tried; the rest is the text or the value.
  const uint8_t choice = data[0];
  FuzzedDataProvider in(data + 1, size - 1);
  if (choice >= 0xF0) {
    // Forms from the input: only that nothing breaks.
    RegionalForms forms;
    forms.shortDateFormat = in.ConsumeRandomLengthString(16);
    forms.longTimeFormat = in.ConsumeRandomLengthString(16);
    forms.dateSeparator = in.ConsumeRandomLengthString(3);
    forms.timeSeparator = in.ConsumeRandomLengthString(3);
    forms.timeAMString = in.ConsumeRandomLengthString(4);
    forms.timePMString = in.ConsumeRandomLengthString(4);
    const TDateTime value = ValueFrom(in);
    const std::string written = DateTimeToText(value, forms);
    TDateTime back = 0;
    TextToDateTime(written, forms, kCurrentYear, back);
    TextToDateTime(in.ConsumeRemainingBytesAsString(), forms, kCurrentYear, back);
    return 0;
  }
  const RegionalForms& forms = kForms[choice % (sizeof kForms / sizeof kForms[0])];

  if (choice & 0x80) {
    // A value written and read back.
    const TDateTime value = ValueFrom(in);
    const std::string text = DateTimeToText(value, forms);
    TDateTime back = -1;
    FUZZ_CHECK(TextToDateTime(text, forms, kCurrentYear, back));
    FUZZ_CHECK(DateTimeToText(back, forms) == text);
    const DateTimeParts a = DecodeDateTime(value), b = DecodeDateTime(back);
    FUZZ_CHECK(a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
               a.second == b.second);
    // Two-digit years read back into the hundred-year window; four digits exactly.
    if (forms.shortDateFormat.find("yyyy") != std::string::npos) {
      FUZZ_CHECK(a.year == b.year);
    } else {
      FUZZ_CHECK(a.year % 100 == b.year % 100);
      FUZZ_CHECK(b.year >= kCurrentYear - 50 && b.year < kCurrentYear + 50);
    }
    return 0;
  }

  // Text as a hand or another program may have left it in the configuration.
  const std::string text = in.ConsumeRemainingBytesAsString();
  TDateTime value = 0;
  if (!TextToDateTime(text, forms, kCurrentYear, value)) return 0;
  FUZZ_CHECK(std::isfinite(value));
  const std::string written = DateTimeToText(value, forms);
  TDateTime again = 0;
  FUZZ_CHECK(TextToDateTime(written, forms, kCurrentYear, again));
  FUZZ_CHECK(DateTimeToText(again, forms) == written);
  return 0;
}
