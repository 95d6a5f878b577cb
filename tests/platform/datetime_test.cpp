/*
 * Checks date-time values in two layers: first the number itself, then its text in regional forms.
 * The value tests compare encoding and decoding with known day numbers, second arithmetic and
 * impossible dates. The text tests write values, read them back and reject malformed input. Forms
 * and At build the inputs for both layers; since At goes through EncodeDateTime, the table of
 * literal day numbers is what anchors the expectations made with it.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

RegionalForms Forms(const std::string& date, const std::string& time, const std::string& dateSep,
                    const std::string& timeSep = ":", const std::string& am = "AM",
                    const std::string& pm = "PM") {
  // Every form gets morning and afternoon texts, but they matter only where the time format
  // contains tt.
  RegionalForms f;
  f.shortDateFormat = date;
  f.longTimeFormat = time;
  f.dateSeparator = dateSep;
  f.timeSeparator = timeSep;
  f.timeAMString = am;
  f.timePMString = pm;
  return f;
}

const RegionalForms kRussian = Forms("dd.MM.yyyy", "H:mm:ss", ".");
const RegionalForms kUs = Forms("M/d/yyyy", "h:mm:ss tt", "/");
const RegionalForms kIso = Forms("yyyy-MM-dd", "HH:mm:ss", "-");
const RegionalForms kTwoDigit = Forms("dd/MM/yy", "HH:mm:ss", "/");

// Arguments left out mean midnight. A date that does not exist throws from here, so expected
// values must be real dates.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  DateTimeParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  p.millisecond = ms;
  return EncodeDateTime(p);
}

TEST(DateTimeValue, DaysSinceTheZeroDate) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    double expected;
  };
  // The whole part counts days and the fraction is the time of day: 18:00 is 0.75, so 22 December
  // 2026 at that hour is 46378.75. Below zero the fraction is subtracted from the day: 29 December
  // 1899 is -1, and 06:00 on it is -1.25.
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 31, 0, 0, 0, 0, 1.0},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {1900, 3, 1, 0, 0, 0, 0, 61.0},  // 1900 was no leap year
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {2000, 1, 1, 0, 0, 0, 0, 36526.0},
      {2000, 3, 1, 0, 0, 0, 0, 36586.0},  // 2000 was one
      {2026, 12, 22, 18, 0, 0, 0, 46378.75},
      {1899, 12, 30, 12, 0, 0, 0, 0.5},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before day 0 the time still counts forward
      {1, 1, 1, 0, 0, 0, 0, -693593.0},
      {1, 1, 1, 12, 0, 0, 0, -693593.5},  // the first day's times lie below its midnight
      {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const TDateTime v = At(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    EXPECT_DOUBLE_EQ(v, c.expected);
    // Decoding has to return the same fields, also for the negative values, where rounding down
    // would land on the wrong day.
    const DateTimeParts back = DecodeDateTime(v);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.mo);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(back.hour, c.h);
    EXPECT_EQ(back.minute, c.mi);
    EXPECT_EQ(back.second, c.s);
  }
}

TEST(DateTimeValue, DecodesMillisecondsAndCarriesTheLastHalfMillisecond) {
  const DateTimeParts p = DecodeDateTime(At(2026, 2, 28, 23, 59, 59, 999));
  EXPECT_EQ(p.hour, 23);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.millisecond, 999);
  // Within half a millisecond of midnight: the next day at 00:00:00, never hour 24.
  const DateTimeParts q = DecodeDateTime(At(2026, 2, 28) + (86400000 - 0.2) / 86400000.0);
  // The value lies 0.2 ms before midnight and rounds up to it. 2026 is no leap year, so the carry
  // also has to pass from 28 February into March.
  EXPECT_EQ(q.month, 3);
  EXPECT_EQ(q.day, 1);
  EXPECT_EQ(q.hour, 0);
  EXPECT_EQ(q.millisecond, 0);
}

TEST(DateTimeValue, AddsSecondsForwardOnEitherSideOfTheZeroDate) {
  struct Case {
    TDateTime from;
    int64_t seconds;
    TDateTime expected;
  };
  // Plain addition fails across the zero date: 02:00 on day 0 is 2/24, and taking off 3/24 gives
  // -1/24, which reads as 01:00 on day 0. The right value for 23:00 the day before is -1 - 23/24.
  const Case cases[] = {
      {At(2026, 1, 2, 3, 4, 5), -5 * 3600, At(2026, 1, 1, 22, 4, 5)},
      {At(1800, 1, 1, 12), -5 * 3600, At(1800, 1, 1, 7)},  // west of UTC: earlier, not later
      {At(1800, 1, 1, 12), 3 * 3600 + 1800, At(1800, 1, 1, 15, 30)},
      {At(1899, 12, 30, 2), -3 * 3600, At(1899, 12, 29, 23)},  // across the zero date
      {At(1899, 12, 29, 22), 3 * 3600, At(1899, 12, 30, 1)},
      {At(1, 1, 1, 6), -6 * 3600, At(1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " + " + std::to_string(c.seconds) + " s");
    EXPECT_DOUBLE_EQ(AddSeconds(c.from, c.seconds), c.expected);
  }
  // Seven hours back from 06:00 on the first day of year 1 leaves the supported range, whereas the
  // last row above, six hours back, lands exactly on its start.
  EXPECT_THROW(AddSeconds(At(1, 1, 1, 6), -7 * 3600), std::invalid_argument);
}

TEST(DateTimeValue, RejectsDatesAndTimesThatDoNotExist) {
  // Fields run from year to millisecond. Each row breaks a single rule; 1900 stands beside 2025
  // because a century year not divisible by 400 has no 29 February.
  const DateTimeParts bad[] = {
      {2025, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2026, 13, 1, 0, 0, 0, 0},
      {2026, 4, 31, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},     {2026, 1, 1, 24, 0, 0, 0},
      {2026, 1, 1, 0, 60, 0, 0}, {2026, 1, 1, 0, 0, 60, 0}, {2026, 1, 1, 0, 0, 0, 1000},
  };
  for (const DateTimeParts& p : bad) {
    EXPECT_THROW(EncodeDateTime(p), std::invalid_argument)
        << p.year << "-" << p.month << "-" << p.day << " " << p.hour;
  }
  EXPECT_THROW(DecodeDateTime(NAN), std::invalid_argument);
  // Far beyond the last day, 2958465.
  EXPECT_THROW(DecodeDateTime(1e12), std::invalid_argument);
  // The limit is on the whole day: -693593.5 is still noon on the first day, but -693594 is
  // already the day before it.
  EXPECT_THROW(DecodeDateTime(-693594.0), std::invalid_argument);  // 31 December of year 0
}

// The name is printed when a case fails, as the forms themselves would say little.
struct TextCase {
  const char* name;
  RegionalForms forms;
  TDateTime value;
  const char* text;
};

TEST(DateTimeText, WritesTheRegionalForms) {
  const RegionalForms german12 = Forms("dd.MM.yyyy", "tt hh:mm:ss", ".", ":", "vorm.", "nachm.");
  const RegionalForms dotTime = Forms("dd.MM.yyyy", "HH:mm:ss", ".", ".");
  const RegionalForms hungarian = Forms("yyyy. MM. dd.", "H:mm:ss", ".");
  // The separator differs from the slash in the pattern on purpose, to show that the slash is a
  // placeholder and not literal text.
  const RegionalForms slashAsDash = Forms("dd/MM/yyyy", "HH:mm:ss", "-");
  const RegionalForms quoted = Forms("yyyy'y'MM'm'dd", "HH:mm:ss", "-");
  // Rows whose value is midnight expect no time part. On the 12-hour clock hour 0 is written as 12
  // AM, hour 12 as 12 PM and hour 14 as 2 PM.
  const TextCase cases[] = {
      {"ru afternoon", kRussian, At(2026, 12, 22, 14, 5, 9), "22.12.2026 14:05:09"},
      {"ru no hour zero", kRussian, At(2026, 3, 5, 9, 5, 9), "05.03.2026 9:05:09"},
      {"us afternoon", kUs, At(2026, 12, 22, 14, 5, 9), "12/22/2026 2:05:09 PM"},
      {"us morning", kUs, At(2026, 3, 5, 9, 5, 9), "3/5/2026 9:05:09 AM"},
      {"us half past midnight", kUs, At(2026, 3, 5, 0, 30, 0), "3/5/2026 12:30:00 AM"},
      {"us noon", kUs, At(2026, 3, 5, 12, 0, 1), "3/5/2026 12:00:01 PM"},
      {"iso", kIso, At(2026, 3, 5, 9, 5, 9), "2026-03-05 09:05:09"},
      {"two-digit year", kTwoDigit, At(2005, 3, 5, 23, 0, 0), "05/03/05 23:00:00"},
      {"prefix, 12 h with zero", german12, At(2026, 3, 5, 14, 5, 9), "05.03.2026 nachm. 02:05:09"},
      {"time separator", dotTime, At(2026, 3, 5, 14, 5, 9), "05.03.2026 14.05.09"},
      {"blanks and trailing dot", hungarian, At(2026, 3, 5, 14, 5, 9), "2026. 03. 05. 14:05:09"},
      {"'/' is the date separator", slashAsDash, At(2026, 3, 5), "05-03-2026"},
      {"quoted letters", quoted, At(2026, 3, 5), "2026y03m05"},
      {"zero date", kRussian, 0.0, "30.12.1899"},
      {"year below 1000", kIso, At(5, 1, 2), "0005-01-02"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(DateTimeToText(c.value, c.forms), c.text) << c.name;
  }
}

TEST(DateTimeText, MidnightIsWrittenWithoutTimeAndMillisecondsAreIgnored) {
  const TDateTime day = At(2026, 12, 22);
  EXPECT_EQ(DateTimeToText(day, kRussian), "22.12.2026");
  // Milliseconds do not count as a time: 0.4 s after midnight is still written as a bare date,
  // while one full second brings the time back.
  EXPECT_EQ(DateTimeToText(At(2026, 12, 22, 0, 0, 0, 400), kRussian), "22.12.2026");
  EXPECT_EQ(DateTimeToText(At(2026, 12, 22, 0, 0, 0, 999), kUs), "12/22/2026");
  EXPECT_EQ(DateTimeToText(At(2026, 12, 22, 0, 0, 1), kRussian), "22.12.2026 0:00:01");
  EXPECT_EQ(DateTimeToText(At(2026, 12, 22, 0, 1, 0), kUs), "12/22/2026 12:01:00 AM");
  // Milliseconds never round the seconds up.
  EXPECT_EQ(DateTimeToText(At(2026, 12, 22, 14, 5, 9, 999), kIso), "2026-12-22 14:05:09");
}

TEST(DateTimeText, ReadsBackWhatItWrites) {
  const RegionalForms german12 = Forms("dd.MM.yyyy", "tt hh:mm:ss", ".", ":", "vorm.", "nachm.");
  const RegionalForms hungarian = Forms("yyyy. MM. dd.", "H:mm:ss", ".");
  // Without separators only the widths of the fields tell where one number ends and the next
  // begins.
  const RegionalForms packed = Forms("yyyyMMdd", "HHmmss", "");
  // Chosen for the edges: day 0, the first second after it, the last second of a year, both twelve
  // o'clocks, a value with milliseconds and a leap day.
  const std::vector<TDateTime> values = {
      0.0,
      At(1899, 12, 30, 0, 0, 1),
      At(1999, 12, 31, 23, 59, 59),
      At(2026, 1, 1),
      At(2026, 3, 5, 0, 30, 0),
      At(2026, 3, 5, 12, 0, 0),
      At(2026, 12, 22, 14, 5, 9, 750),
      At(2060, 2, 29, 1, 2, 3),
  };
  for (const RegionalForms& forms : {kRussian, kUs, kIso, kTwoDigit, german12, hungarian, packed}) {
    for (TDateTime v : values) {
      const std::string text = DateTimeToText(v, forms);
      SCOPED_TRACE(forms.shortDateFormat + " " + forms.longTimeFormat + ": " + text);
      TDateTime back = -1;
      ASSERT_TRUE(TextToDateTime(text, forms, 2026, back));
      // Holds for each form, even when a two-digit year comes back in another century, since the
      // written digits are the same.
      EXPECT_EQ(DateTimeToText(back, forms), text);
      // The value comes back to the second (milliseconds are not written), where a two-digit
      // year can tell: 1899 written as "99" reads back as 1999.
      const int year = DecodeDateTime(v).year;
      // With 2026 as the current year, two digits can stand only for 1976 to 2075; four-digit
      // forms have no such limit.
      if (forms.shortDateFormat.find("yyyy") != std::string::npos ||
          (year >= 1976 && year <= 2075)) {
        // A second of tolerance covers the 750 ms that the text loses.
        EXPECT_NEAR(back, v, 1.0 / 86400);
      } else {
        // For 1899 the remainder is 99, not below 76, so 1999 is expected.
        EXPECT_EQ(DecodeDateTime(back).year, year % 100 + (year % 100 < 76 ? 2000 : 1900));
      }
    }
  }
}

TEST(DateTimeText, ReadsDatesTimesAndTimesAlone) {
  struct Case {
    RegionalForms forms;
    const char* text;
    TDateTime expected;
  };
  // Covers what reading tolerates beyond the written form: extra blanks, missing leading zeros, a
  // time without seconds and the afternoon text in lower case.
  const Case cases[] = {
      {kRussian, "22.12.2026", At(2026, 12, 22)},
      {kRussian, "22.12.2026 14:05:09", At(2026, 12, 22, 14, 5, 9)},
      {kRussian, "  22.12.2026   14:05:09 ", At(2026, 12, 22, 14, 5, 9)},
      {kRussian, "2.3.2026 4:05", At(2026, 3, 2, 4, 5, 0)},  // hand-typed: short numbers
      {kRussian, "14:05:09", At(1899, 12, 30, 14, 5, 9)},    // a time alone is on day 0
      {kUs, "12/22/2026 2:05:09 PM", At(2026, 12, 22, 14, 5, 9)},
      {kUs, "12/22/2026 2:05:09 pm", At(2026, 12, 22, 14, 5, 9)},
      {kUs, "12/22/2026 12:05:09 AM", At(2026, 12, 22, 0, 5, 9)},
      {kUs, "12/22/2026 12:05:09 PM", At(2026, 12, 22, 12, 5, 9)},
      {kUs, "2:05:09 PM", At(1899, 12, 30, 14, 5, 9)},
      {kIso, "2026-12-22 09:05:09", At(2026, 12, 22, 9, 5, 9)},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a result that was never set fails the comparison below.
    TDateTime v = -1;
    EXPECT_TRUE(TextToDateTime(c.text, c.forms, 2026, v)) << c.text;
    EXPECT_DOUBLE_EQ(v, c.expected) << c.text;
  }
}

TEST(DateTimeText, RejectsTextThatIsNeitherDateNorTime) {
  struct Case {
    RegionalForms forms;
    const char* text;
  };
  // The rows fail for different reasons: no digits, a date or time out of range, a missing part,
  // text left over, a foreign separator or an hour that a 12-hour clock lacks.
  const Case cases[] = {
      {kRussian, ""},
      {kRussian, "   "},
      {kRussian, "True"},
      {kRussian, "32.12.2026"},
      {kRussian, "29.02.2025"},
      {kRussian, "12.2026"},
      {kRussian, "22.12.2026 25:00:00"},
      {kRussian, "22.12.2026 14:60:00"},
      {kRussian, "22.12.2026 x"},
      {kRussian, "22.12.2026x"},
      {kRussian, "22/12/2026"},  // another separator
      {kRussian, "2026-12-22"},
      {kUs, "12/22/2026 13:05:09 PM"},
      {kUs, "12/22/2026 2:05:09"},  // the form asks for the morning/afternoon text
      {kIso, "22.12.2026"},
      {kIso, "2026-12-22 09:05:09 trailing"},
  };
  for (const Case& c : cases) {
    TDateTime v = 123;
    EXPECT_FALSE(TextToDateTime(c.text, c.forms, 2026, v)) << '"' << c.text << '"';
  }
}

TEST(DateTimeText, TwoDigitYearsFallInTheWindowThatBegins50YearsBack) {
  struct Case {
    const char* text;
    int currentYear;
    int expectedYear;
  };
  // The window runs from 50 years before the current year to 49 after it: 1976 to 2075 for 2026,
  // 1950 to 2049 for 2000. For 2049 it begins at 1999, so 99 is its first year.
  const Case cases[] = {
      {"01/01/76", 2026, 1976},  // the window's first year
      {"31/12/75", 2026, 2075},  // its last
      {"01/01/00", 2026, 2000},   {"01/01/26", 2026, 2026},
      {"01/01/50", 2000, 1950},   {"01/01/49", 2000, 2049},
      {"01/01/99", 2049, 1999},   {"01/01/5", 2026, 2005},  // one digit is a two-digit year too
      {"01/01/1975", 2026, 1975},                           // four digits are taken as they are
  };
  for (const Case& c : cases) {
    TDateTime v = 0;
    // Stops here on failure, because the starting value 0 would decode to 1899 and give a
    // misleading second message.
    ASSERT_TRUE(TextToDateTime(c.text, kTwoDigit, c.currentYear, v)) << c.text;
    EXPECT_EQ(DecodeDateTime(v).year, c.expectedYear) << c.text << " in " << c.currentYear;
  }
}

}  // namespace
