/*
 * Checks how strftime-style patterns become RegionalForms and how those forms are taken from the
 * environment. Table rows go through RegionalFormsFromStrftime; the resulting fields are compared,
 * and the forms must then write and read back two moments unchanged. The environment part goes
 * through FormsUnder, which sets LC_ALL around one CurrentRegionalForms call and puts it back, so
 * a test leaves no changed locale behind. Locales the machine lacks lead to a skip, not a failure.
 */
#include <locale.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/datetime.h"
#include "platform/posix/regional_forms.h"
#include "platform/regional.h"

namespace {

// The first five fields are the input, in the argument order of RegionalFormsFromStrftime; the
// last four are the fields expected of its result.
struct Case {
  const char* dateFmt;
  const char* timeFmt;
  const char* ampmFmt;
  const char* am;
  const char* pm;
  const char* shortDate;
  const char* dateSep;
  const char* longTime;
  const char* timeSep;
};

// Forms that glibc's locales use, and a few made-up ones for the rules.
const Case kCases[] = {
    {"%d.%m.%Y", "%T", "", "", "", "dd.MM.yyyy", ".", "HH:mm:ss", ":"},  // ru_RU
    {"%m/%d/%Y", "%r", "%I:%M:%S %p", "AM", "PM", "MM/dd/yyyy", "/", "hh:mm:ss tt", ":"},
    {"%m/%d/%y", "%H:%M:%S", "", "AM", "PM", "MM/dd/yy", "/", "HH:mm:ss", ":"},
    {"%-d.%-m.%Y", "%k:%M:%S", "", "", "", "d.M.yyyy", ".", "H:mm:ss", ":"},
    {"%e.%m.%Y", "%-H:%M:%S", "", "", "", "d.MM.yyyy", ".", "H:mm:ss", ":"},
    {"%Y. %m. %d.", "%H:%M:%S", "", "", "", "yyyy. MM. dd.", ".", "HH:mm:ss", ":"},
    {"%F", "%R", "", "", "", "yyyy-MM-dd", "-", "HH:mm:ss", ":"},  // seconds added
    {"%D", "%H.%M.%S", "", "", "", "MM/dd/yy", "/", "HH.mm.ss", "."},
    {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "%H\xe6\x99\x82%M\xe5\x88\x86%S\xe7\xa7\x92", "",
     "", "",
     "yyyy\xe5\xb9\xb4MM\xe6\x9c\x88"
     "dd\xe6\x97\xa5",
     "\xe5\xb9\xb4", "HH\xe6\x99\x82mm\xe5\x88\x86ss\xe7\xa7\x92", "\xe6\x99\x82"},
    {"%d de %m de %Y", "%H:%M:%S", "", "", "", "dd 'de' MM 'de' yyyy", "de", "HH:mm:ss", ":"},
    {"%Y/%m/%d", "%p %I:%M:%S", "", "\xec\x98\xa4\xec\xa0\x84", "\xec\x98\xa4\xed\x9b\x84",
     "yyyy/MM/dd", "/", "tt hh:mm:ss", ":"},
    {"%d/%m/%Y", "%l:%M:%S %P", "", "am", "pm", "dd/MM/yyyy", "/", "h:mm:ss tt", ":"},
    {"%d/%m/%Y", "%I:%M:%S", "", "AM", "PM", "dd/MM/yyyy", "/", "hh:mm:ss tt", ":"},
    // A 12-hour clock without two distinct texts becomes 24-hour.
    {"%d/%m/%Y", "%I:%M:%S %p", "", "", "", "dd/MM/yyyy", "/", "HH:mm:ss", ":"},
    {"%d/%m/%Y", "%p %l:%M:%S", "", "x", "X", "dd/MM/yyyy", "/", "H:mm:ss", ":"},
    {"%d.%m.%Y", "%H:%M:%S %Z", "", "", "", "dd.MM.yyyy", ".", "HH:mm:ss", ":"},
    // Not numeric, or incomplete: the plain forms.
    {"%a %d %b %Y", "%H:%M", "", "", "", "yyyy-MM-dd", "-", "HH:mm:ss", ":"},
    {"%d.%m", "%H", "", "", "", "yyyy-MM-dd", "-", "HH:mm:ss", ":"},
    {"%d.%m.%Y %H", "%c", "", "", "", "yyyy-MM-dd", "-", "HH:mm:ss", ":"},
    {"%d.%m.%Y", "%Od:%M:%S", "", "", "", "dd.MM.yyyy", ".", "HH:mm:ss", ":"},
};

// Two moments are needed: with a 12-hour form, 14:07:09 and 2:07:09 differ only by the AM/PM text,
// so an afternoon shows its loss. The one-digit day, month and hour exercise forms without
// padding: "d.M.yyyy" gives 5.3.2026.
TEST(PosixRegionalForms, ConvertsTheCLibraryFormsToReadableForms) {
  DateTimeParts p;
  p.year = 2026;
  p.month = 3;
  p.day = 5;
  p.hour = 14;
  p.minute = 7;
  p.second = 9;
  const TDateTime afternoon = EncodeDateTime(p);
  p.hour = 9;
  const TDateTime morning = EncodeDateTime(p);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.dateFmt) + " | " + c.timeFmt);
    const RegionalForms f = RegionalFormsFromStrftime(c.dateFmt, c.timeFmt, c.ampmFmt, c.am, c.pm);
    EXPECT_EQ(f.shortDateFormat, c.shortDate);
    EXPECT_EQ(f.dateSeparator, c.dateSep);
    EXPECT_EQ(f.longTimeFormat, c.longTime);
    EXPECT_EQ(f.timeSeparator, c.timeSep);
    // Whatever the forms, what they write reads back as the same moment.
    for (TDateTime v : {afternoon, morning}) {
      const std::string text = DateTimeToText(v, f);
      TDateTime back = 0;
      // A "yy" form writes the year as 26, so the text alone can't give the century. The year
      // passed is fixed, which keeps the result independent of the day the test runs.
      EXPECT_TRUE(TextToDateTime(text, f, 2026, back)) << text;
      EXPECT_DOUBLE_EQ(back, v) << text;
    }
  }
}

TEST(PosixRegionalForms, KeepsTheMorningAndAfternoonTexts) {
  const RegionalForms f =
      RegionalFormsFromStrftime("%m/%d/%Y", "%r", "%I:%M:%S %p", "a.m.", "p.m.");
  EXPECT_EQ(f.timeAMString, "a.m.");
  EXPECT_EQ(f.timePMString, "p.m.");
  DateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 22;
  p.hour = 23;
  EXPECT_EQ(DateTimeToText(EncodeDateTime(p), f), "12/22/2026 11:00:00 p.m.");
}

// Runs CurrentRegionalForms with LC_ALL set to locale, restoring the environment after.
std::optional<RegionalForms> FormsUnder(const char* locale) {
  const char* old = getenv("LC_ALL");
  // A copy, because setenv below may invalidate the text that getenv pointed to.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", locale, 1);
  std::optional<RegionalForms> forms;
  const char* before = setlocale(LC_TIME, nullptr);
  // Copied too: a later setlocale call may overwrite the string it returned.
  const std::string beforeName = before ? before : "";
  // newlocale returns null for a locale that is not installed, and the result then stays empty.
  // The probe itself does not switch the process's locale.
  if (locale_t probe = newlocale(LC_TIME_MASK, locale, nullptr)) {
    freelocale(probe);
    forms = CurrentRegionalForms();
  }
  const char* after = setlocale(LC_TIME, nullptr);
  // EXPECT carries on after a failure, so LC_ALL is still restored below.
  EXPECT_EQ(beforeName, after ? after : "") << "the process's locale was left changed";
  // Here old only tells a variable that was set, even to an empty text, from one that was not; its
  // text comes from the copy.
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  return forms;
}

TEST(PosixRegionalForms, ReadsTheUsersLocale) {
  const std::optional<RegionalForms> plain = FormsUnder("C");
  ASSERT_TRUE(plain);
  // The C locale's own date pattern is "%m/%d/%y", which the table above turns into "MM/dd/yy"; a
  // user without a real locale gets the plain forms instead.
  EXPECT_EQ(plain->shortDateFormat, "yyyy-MM-dd");
  EXPECT_EQ(plain->longTimeFormat, "HH:mm:ss");

  const std::optional<RegionalForms> ru = FormsUnder("ru_RU.UTF-8");
  const std::optional<RegionalForms> us = FormsUnder("en_US.UTF-8");
  // The checks of "C" come first, so they run even where this skips.
  if (!ru || !us) {
    GTEST_SKIP() << "ru_RU.UTF-8 or en_US.UTF-8 is not generated on this machine (localedef)";
  }
  EXPECT_EQ(ru->shortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(ru->longTimeFormat, "HH:mm:ss");
  EXPECT_EQ(us->shortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(us->longTimeFormat, "hh:mm:ss tt");
  EXPECT_EQ(us->timeAMString, "AM");
  EXPECT_EQ(us->timePMString, "PM");
  // Stable between runs for the same settings.
  const std::optional<RegionalForms> again = FormsUnder("ru_RU.UTF-8");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->shortDateFormat, ru->shortDateFormat);
  EXPECT_EQ(again->longTimeFormat, ru->longTimeFormat);
}

}  // namespace
