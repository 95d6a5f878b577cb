// The conversion of the Windows regional settings to forms, as the old program's runtime
// made them.
#include <gtest/gtest.h>

#include <string>

#include "platform/datetime.h"
#include "platform/win32/regional_forms.h"

namespace {

// Turns sets of regional settings into a date form and a time form, then uses those forms to write
// one fixed moment and read it back. Each case starts from one of two base locales and changes a
// few fields, so a failure points to those fields. The expected forms keep '/' and ':' as
// placeholders; the locale's own separators appear only in the written text.
LocaleTimeSettings UnitedStates() {
  LocaleTimeSettings s;
  s.shortDate = "M/d/yyyy";
  s.dateSeparator = "/";
  s.dateOrder = "0";
  s.century = "1";
  s.dayLeadingZero = "0";
  s.monthLeadingZero = "0";
  s.timeSeparator = ":";
  s.clock = "0";
  s.hourLeadingZero = "0";
  s.markPosition = "0";
  s.am = "AM";
  s.pm = "PM";
  return s;
}

LocaleTimeSettings Russia() {
  LocaleTimeSettings s = UnitedStates();
  s.shortDate = "dd.MM.yyyy";
  s.dateSeparator = ".";
  s.dateOrder = "1";
  s.dayLeadingZero = "1";
  s.monthLeadingZero = "1";
  s.clock = "1";
  s.am = "";
  s.pm = "";
  return s;
}

TEST(Win32RegionalConversion, BuildsTheFormsTheOldRuntimeUsed) {
  struct Case {
    const char* name;
    LocaleTimeSettings settings;
    const char* shortDate;
    const char* longTime;
    const char* text;  // 5 March 2026 14:07:09
  };
  std::vector<Case> cases;
  cases.push_back({"en-US", UnitedStates(), "M/d/yyyy", "h:mm:ss tt", "3/5/2026 2:07:09 PM"});
  cases.push_back({"ru-RU", Russia(), "dd.MM.yyyy", "H:mm:ss", "05.03.2026 14:07:09"});
  LocaleTimeSettings s = Russia();
  s.hourLeadingZero = "1";
  cases.push_back({"leading zero", s, "dd.MM.yyyy", "HH:mm:ss", "05.03.2026 14:07:09"});
  // Starts again from the base locale so that no change from the previous case leaks into this
  // one.
  s = UnitedStates();
  s.markPosition = "1";
  s.hourLeadingZero = "1";
  s.am = "\xc4\xee";  // 8-bit texts pass as they are
  s.pm = "\xcf\xee";
  cases.push_back({"mark first", s, "M/d/yyyy", "tt hh:mm:ss", "3/5/2026 \xcf\xee 02:07:09"});
  s = UnitedStates();
  // One empty text is enough to give up the 12-hour clock: clock stays "0", yet 14:07:09 is
  // expected.
  s.am = "";
  cases.push_back({"12-hour without texts", s, "M/d/yyyy", "H:mm:ss", "3/5/2026 14:07:09"});
  s = UnitedStates();
  // The two texts differ only in case, which counts as alike, so the 24-hour form is expected.
  s.pm = "am";
  s.am = "AM";
  cases.push_back({"12-hour with alike texts", s, "M/d/yyyy", "H:mm:ss", "3/5/2026 14:07:09"});
  s = Russia();
  s.shortDate = "dd-MM-yy";
  s.dateSeparator = "-";
  s.timeSeparator = ".";
  cases.push_back({"separators", s, "dd-MM-yy", "H:mm:ss", "05-03-26 14.07.09"});
  s = Russia();
  s.shortDate = "dd/MM/yyyy";
  s.dateSeparator = "-";
  cases.push_back({"'/' is the date separator", s, "dd/MM/yyyy", "H:mm:ss", "05-03-2026 14:07:09"});
  s = Russia();
  s.shortDate = "yyyy'-'MM'-'dd";
  cases.push_back({"quoted text", s, "yyyy'-'MM'-'dd", "H:mm:ss", "2026-03-05 14:07:09"});
  s = Russia();
  // The form is rebuilt from dateOrder "1" and the leading zeros as dd/MM/yyyy, and '/' is then
  // written as '.'.
  s.shortDate = "ddd dd.MM.yyyy";  // a day name: not numeric
  cases.push_back({"day name", s, "dd/MM/yyyy", "H:mm:ss", "05.03.2026 14:07:09"});
  s = UnitedStates();
  s.shortDate = "MMM d, yyyy";
  cases.push_back({"month name", s, "M/d/yyyy", "h:mm:ss tt", "3/5/2026 2:07:09 PM"});
  s = UnitedStates();
  s.shortDate = "";
  s.dateOrder = "2";
  s.dayLeadingZero = "1";
  s.monthLeadingZero = "1";
  s.dateSeparator = "-";
  cases.push_back(
      {"no form: from the order", s, "yyyy/MM/dd", "h:mm:ss tt", "2026-03-05 2:07:09 PM"});

  DateTimeParts p;
  p.year = 2026;
  p.month = 3;
  p.day = 5;
  p.hour = 14;
  p.minute = 7;
  p.second = 9;
  const TDateTime v = EncodeDateTime(p);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegionalForms f = RegionalFormsFromLocale(c.settings);
    EXPECT_EQ(f.shortDateFormat, c.shortDate);
    EXPECT_EQ(f.longTimeFormat, c.longTime);
    const std::string text = DateTimeToText(v, f);
    EXPECT_EQ(text, c.text);
    TDateTime back = 0;
    // The form dd-MM-yy leaves only "26" in the text, so the year passed here must lead back to
    // 2026.
    EXPECT_TRUE(TextToDateTime(text, f, 2026, back));
    EXPECT_DOUBLE_EQ(back, v);
  }
}

}  // namespace
