#pragma once
// The user's regional settings as GetLocaleInfoA gives them, turned into RegionalForms the way
// the old program's runtime did: the short date form taken as it is, the long time form built
// from the 12/24-hour choice, the leading-zero choice and the position of the morning/afternoon
// text. Separate from the locale query so the conversion can be tested on its own.

#include <string>

#include "platform/regional.h"

struct LocaleTimeSettings {
  std::string shortDate;                         // LOCALE_SSHORTDATE, e.g. "M/d/yyyy"
  std::string dateSeparator;                     // LOCALE_SDATE
  std::string dateOrder;                         // LOCALE_IDATE: "0" M-D-Y, "1" D-M-Y, "2" Y-M-D
  std::string century;                           // LOCALE_ICENTURY: "1" four-digit years
  std::string dayLeadingZero, monthLeadingZero;  // LOCALE_IDAYLZERO, LOCALE_IMONLZERO
  std::string timeSeparator;                     // LOCALE_STIME
  std::string clock;                             // LOCALE_ITIME: "0" 12-hour, "1" 24-hour
  std::string hourLeadingZero;                   // LOCALE_ITLZERO
  std::string markPosition;  // LOCALE_ITIMEMARKPOSN: "0" after the time, "1" before
  std::string am, pm;        // LOCALE_S1159, LOCALE_S2359
};

// A short date form that is not numeric (day or month names, era) is replaced by the numeric
// form that the date order, separator and digit settings describe; a 12-hour clock whose
// morning and afternoon texts are missing or alike becomes 24-hour, so what is written can
// always be read back.
RegionalForms RegionalFormsFromLocale(const LocaleTimeSettings& s);
