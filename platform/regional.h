#pragma once
// The user's regional date and time forms, in the notation the old program's platform used:
// short date like "dd.MM.yyyy" or "M/d/yyyy", long time like "H:mm:ss" or "h:mm:ss tt"
// ("tt" stands for the morning/afternoon text). Each OS build supplies CurrentRegionalForms();
// tests build the struct directly.

#include <string>

struct RegionalForms {
  std::string shortDateFormat = "dd.MM.yyyy";
  std::string longTimeFormat = "H:mm:ss";
  std::string dateSeparator = ".";
  std::string timeSeparator = ":";
  std::string timeAMString = "AM";
  std::string timePMString = "PM";
};

// Stable between runs for the same user settings.
RegionalForms CurrentRegionalForms();
