/*
 * Reads the user's date and time settings from Windows and turns them into a short date format, a
 * long time format and their separators. CurrentRegionalForms gathers the settings as strings and
 * hands them to RegionalFormsFromLocale, which makes every choice. A setting that cannot be read
 * arrives there as an empty string, and the conversion falls back to a default for it.
 */
#include "platform/regional.h"

#include <windows.h>

#include "platform/win32/regional_forms.h"

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when the form holds only day, month and year numbers (at most "dd", "MM"), each once,
// and literal text.
bool IsNumericDateForm(const std::string& form) {
  int days = 0, months = 0, years = 0;
  for (size_t i = 0; i < form.size();) {
    const char c = form[i];
    // Quoted text is skipped whole, so its letters are not taken for date fields; an unclosed
    // quote refuses the form.
    if (c == '\'') {
      const size_t close = form.find('\'', i + 1);
      if (close == std::string::npos) return false;
      i = close + 1;
      continue;
    }
    // Equal characters in a row count as one field: "dd/MM/yyyy" gives runs of 2, 1, 2, 1 and 4,
    // while the run of 3 in "ddd" is refused.
    size_t run = 1;
    while (i + run < form.size() && form[i + run] == c) ++run;
    if (c == 'd') {
      if (run > 2) return false;
      ++days;
    } else if (c == 'M') {
      if (run > 2) return false;
      ++months;
    } else if (c == 'y') {
      ++years;
    } else if (IsLetter(c) || c == '"') {
      return false;
    }
    i += run;
  }
  return days == 1 && months == 1 && years == 1;
}

std::string FirstChar(const std::string& s, const char* fallback) {
  return s.empty() ? std::string(fallback) : s.substr(0, 1);
}

bool SameTextNoCase(const std::string& a, const std::string& b) {
  // A failed comparison returns 0, which counts as different texts.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()),
                        b.c_str(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

std::string Info(LCTYPE type) {
  char buf[256];
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf);
  // The count includes the closing zero: "M/d" returns 4 and keeps 3 characters.
  return n > 0 ? std::string(buf, static_cast<size_t>(n - 1)) : std::string();
}

}  // namespace

RegionalForms RegionalFormsFromLocale(const LocaleTimeSettings& s) {
  RegionalForms f;
  // Like the old runtime: one character of each separator.
  f.dateSeparator = FirstChar(s.dateSeparator, "/");
  f.timeSeparator = FirstChar(s.timeSeparator, ":");

  if (IsNumericDateForm(s.shortDate)) {
    f.shortDateFormat = s.shortDate;
  } else {
    const std::string d = s.dayLeadingZero == "1" ? "dd" : "d";
    const std::string m = s.monthLeadingZero == "1" ? "MM" : "M";
    const std::string y = s.century == "1" ? "yyyy" : "yy";
    // With order, both leading zeros and century all "1" this gives "dd/MM/yyyy"; an empty or
    // unknown order puts the month first.
    f.shortDateFormat = s.dateOrder == "1"   ? d + "/" + m + "/" + y
                        : s.dateOrder == "2" ? y + "/" + m + "/" + d
                                             : m + "/" + d + "/" + y;
  }

  const bool zero = s.hourLeadingZero == "1";
  const bool twelve =
      s.clock == "0" && !s.am.empty() && !s.pm.empty() && !SameTextNoCase(s.am, s.pm);
  if (twelve) {
    // A leading zero with the mark position "1" gives "tt hh:mm:ss".
    const std::string time = std::string(zero ? "hh" : "h") + ":mm:ss";
    f.longTimeFormat = s.markPosition == "1" ? "tt " + time : time + " tt";
  } else {
    f.longTimeFormat = std::string(zero ? "HH" : "H") + ":mm:ss";
  }
  f.timeAMString = s.am;
  f.timePMString = s.pm;
  return f;
}

RegionalForms CurrentRegionalForms() {
  LocaleTimeSettings s;
  s.shortDate = Info(LOCALE_SSHORTDATE);
  s.dateSeparator = Info(LOCALE_SDATE);
  s.dateOrder = Info(LOCALE_IDATE);
  s.century = Info(LOCALE_ICENTURY);
  s.dayLeadingZero = Info(LOCALE_IDAYLZERO);
  s.monthLeadingZero = Info(LOCALE_IMONLZERO);
  s.timeSeparator = Info(LOCALE_STIME);
  s.clock = Info(LOCALE_ITIME);
  s.hourLeadingZero = Info(LOCALE_ITLZERO);
  s.markPosition = Info(LOCALE_ITIMEMARKPOSN);
  s.am = Info(LOCALE_S1159);
  s.pm = Info(LOCALE_S2359);
  return RegionalFormsFromLocale(s);
}
