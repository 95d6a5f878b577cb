#pragma once
// The C library's date and time forms (strftime notation) converted to the form notation of
// RegionalForms. Separate from the locale query so the conversion can be tested on its own.

#include <string>

#include "platform/regional.h"

// dateFormat and timeFormat as nl_langinfo(D_FMT / T_FMT) gives them; timeFormatAmPm is
// T_FMT_AMPM, used where the time form says "%r". Conversions that are not numeric (names of
// days or months, time zones...) make the whole form fall back to "yyyy-MM-dd" or "HH:mm:ss";
// a 12-hour clock whose morning and afternoon texts cannot be told apart becomes 24-hour.
RegionalForms RegionalFormsFromStrftime(const std::string& dateFormat,
                                        const std::string& timeFormat,
                                        const std::string& timeFormatAmPm, const std::string& am,
                                        const std::string& pm);

// The forms used for the "C" and "POSIX" locales, which carry no regional settings.
RegionalForms PlainRegionalForms();
