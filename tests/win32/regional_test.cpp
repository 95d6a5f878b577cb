// The regional forms under the Windows user locale. Registered once per locale, with the
// forms expected there in EA_EXPECTED_FORMS: "short date|long time|AM text|PM text".
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "platform/win32/regional_forms.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

TEST(Win32RegionalForms, MatchTheLocaleOfThisRun) {
  const char* expected = std::getenv("EA_EXPECTED_FORMS");
  ASSERT_NE(expected, nullptr) << "EA_EXPECTED_FORMS is set by the test registration";
  const std::vector<std::string> want = Split(expected, '|');
  ASSERT_EQ(want.size(), 4u) << expected;
  const RegionalForms f = CurrentRegionalForms();
  EXPECT_EQ(f.shortDateFormat, want[0]);
  EXPECT_EQ(f.longTimeFormat, want[1]);
  EXPECT_EQ(f.timeAMString, want[2]);
  EXPECT_EQ(f.timePMString, want[3]);

  // The text written under these forms reads back, and its date part is the one Windows
  // itself writes for the short date.
  SYSTEMTIME st = {};
  st.wYear = 2026;
  st.wMonth = 3;
  st.wDay = 5;
  st.wHour = 14;
  st.wMinute = 7;
  st.wSecond = 9;
  char date[64];
  ASSERT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date),
            0);
  DateTimeParts p;
  p.year = 2026;
  p.month = 3;
  p.day = 5;
  p.hour = 14;
  p.minute = 7;
  p.second = 9;
  const TDateTime v = EncodeDateTime(p);
  const std::string text = DateTimeToText(v, f);
  EXPECT_EQ(text.substr(0, text.find(' ')), date);
  TDateTime back = 0;
  ASSERT_TRUE(TextToDateTime(text, f, 2026, back)) << text;
  EXPECT_DOUBLE_EQ(back, v);
}

}  // namespace
