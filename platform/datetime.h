#pragma once
// Date-time values as the configuration stores them: days since 30 December 1899 00:00:00,
// with the time of day as the fraction. 0 is the zero date-time, which stands for "no date".
// The text form follows the regional short date and long time forms, so that a value written
// and read back on the same machine gives the same text (the freshness check compares texts).

#include <cstdint>
#include <string>

#include "platform/regional.h"

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Throws std::invalid_argument for a date or time that does not exist.
TDateTime EncodeDateTime(const DateTimeParts& parts);
// Milliseconds rounded; a value within half a millisecond of midnight is that midnight. Throws
// std::invalid_argument for a value that is not finite or lies outside the years 1 to 9999
// (DateTimeToText passes this on).
DateTimeParts DecodeDateTime(TDateTime value);

// The moment seconds later (earlier when negative). Not a plain sum: before the zero date a
// value's fraction still counts forward from its day's midnight, so adding to it would move
// the time of day the other way. Throws std::invalid_argument like DecodeDateTime, and when the
// result lies outside the years 1 to 9999.
TDateTime AddSeconds(TDateTime value, int64_t seconds);

// The regional short date, then one blank and the long time unless the time of day is
// exactly 00:00:00 (fractions of a second ignored).
std::string DateTimeToText(TDateTime value, const RegionalForms& forms);

// Parses what DateTimeToText writes: a date with an optional time, or a time alone (day 0).
// Two-digit years fall in the hundred-year window that begins 50 years before currentYear.
// Returns false when the text parses as neither.
bool TextToDateTime(const std::string& text, const RegionalForms& forms, int currentYear,
                    TDateTime& value);
