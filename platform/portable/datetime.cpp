/*
 * Converts date-times between a count of days with a fraction, calendar parts and text in regional
 * forms. Encoding and decoding go through whole day numbers since 1970, shifted by kEpochShift,
 * and treat the fraction as a forward time of day even for negative values. For text, Tokenize
 * turns a form into tokens that Format writes and Match reads, so both directions understand the
 * form alike. Match only collects numbers; ResolveDate and ResolveTime must then settle century
 * and half-day and check ranges before EncodeDateTime, which throws on invalid parts.
 */
#include "platform/datetime.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 30 December 1899 to 1 January 1970: a value is the civil day number plus this.
constexpr int64_t kEpochShift = 25569;
// Years 1..9999 span these day numbers relative to 30 December 1899.
constexpr double kMinValue = -693593.0;
constexpr double kMaxValue = 2958466.0;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is taken to begin in March, which puts the leap day at its end; January and February
  // belong to the year before. Thus 1 January 1970 becomes y 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero, so yoe
  // stays within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months from March on repeat the lengths 31, 30, 31, 30, 31, 153 days in five months, which the
  // integer division reproduces: April starts at 155 / 5 = 31, May at 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. On the last day of an era, doe 146096, this
  // gives 145999 / 365 = 399; dividing doe itself would give 400, a year too many.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidDate(int y, int m, int d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool ValidTime(int h, int n, int s, int ms) {
  return h >= 0 && h <= 23 && n >= 0 && n <= 59 && s >= 0 && s <= 59 && ms >= 0 && ms <= 999;
}

// ---- Forms -------------------------------------------------------------------------------
// A form is read into tokens once per call. In a date form "m"/"M" is the month; in a time form
// "m"/"M"/"n" is the minute, so "h:mm:ss" and "dd.MM.yyyy" mean what they say in either case.

enum class Tok { Day, Month, Year, Hour, Minute, Second, AmPm, DateSep, TimeSep, Blank, Literal };

struct Token {
  Token(Tok k = Tok::Literal, int w = 1, bool h24 = true, std::string text = {})
      : kind(k), width(w), hour24(h24), literal(std::move(text)) {}
  Tok kind;
  int width;            // letters in the run: 1 = no leading zero, 2 = two digits, 4 = yyyy
  bool hour24;          // Hour only
  std::string literal;  // Literal only
};

bool IsNumeric(Tok k) {
  return k == Tok::Day || k == Tok::Month || k == Tok::Year || k == Tok::Hour || k == Tok::Minute ||
         k == Tok::Second;
}

std::vector<Token> Tokenize(const std::string& form, bool timeForm) {
  std::vector<Token> out;
  auto literal = [&out](const std::string& text) {
    if (!out.empty() && out.back().kind == Tok::Literal) {
      out.back().literal += text;
    } else {
      out.push_back({Tok::Literal, 1, true, text});
    }
  };
  bool hasAmPm = false;
  size_t i = 0;
  while (i < form.size()) {
    const char c = form[i];
    const char lc = AsciiLower(c);
    size_t run = 1;
    while (i + run < form.size() && form[i + run] == c) ++run;
    if (c == '\'' || c == '"') {
      // Quoted literal text, quotes dropped; an unclosed quote runs to the end.
      const size_t close = form.find(c, i + 1);
      const size_t end = close == std::string::npos ? form.size() : close;
      if (end > i + 1) literal(form.substr(i + 1, end - i - 1));
      i = close == std::string::npos ? form.size() : close + 1;
      continue;
    }
    // Must come before the single-letter cases, which would read the "M" as a minute. Mixed case
    // such as "AmPm" is not taken as this mark.
    if (timeForm && (form.compare(i, 4, "AMPM") == 0 || form.compare(i, 4, "ampm") == 0)) {
      out.push_back({Tok::AmPm});
      hasAmPm = true;
      i += 4;
      continue;
    }
    Token t{Tok::Literal};
    t.width = static_cast<int>(run);
    if (!timeForm && lc == 'd') {
      t.kind = Tok::Day;
    } else if (!timeForm && lc == 'm') {
      t.kind = Tok::Month;
    } else if (!timeForm && lc == 'y') {
      t.kind = Tok::Year;
      t.width = run <= 2 ? 2 : 4;
    } else if (timeForm && lc == 'h') {
      t.kind = Tok::Hour;
      // Provisional for a lowercase "h": the AM/PM mark may stand later in the form, so the loop
      // at the end settles which clock is meant.
      t.hour24 = c == 'H';
    } else if (timeForm && (lc == 'm' || lc == 'n')) {
      t.kind = Tok::Minute;
    } else if (timeForm && lc == 's') {
      t.kind = Tok::Second;
    } else if (timeForm && lc == 't') {
      t.kind = Tok::AmPm;
      hasAmPm = true;
    } else if (c == '/') {
      for (size_t k = 0; k < run; ++k) out.push_back({Tok::DateSep});
      i += run;
      continue;
    } else if (c == ':') {
      for (size_t k = 0; k < run; ++k) out.push_back({Tok::TimeSep});
      i += run;
      continue;
    } else if (c == ' ') {
      out.push_back({Tok::Blank});
      i += run;
      continue;
    } else {
      literal(form.substr(i, run));
      i += run;
      continue;
    }
    // Longer runs count as two letters, so "MMMM" gives a two-digit month and never a name.
    if (t.kind != Tok::Year && t.kind != Tok::AmPm) t.width = run >= 2 ? 2 : 1;
    out.push_back(t);
    i += run;
  }
  // "h" is a 12-hour clock only where the form shows the morning/afternoon text.
  for (Token& t : out) {
    if (t.kind == Tok::Hour && !hasAmPm) t.hour24 = true;
  }
  return out;
}

void AppendNumber(std::string& out, int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

struct Fields {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};

std::string Format(const std::vector<Token>& tokens, const Fields& f, const RegionalForms& forms) {
  std::string out;
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Tok::Day:
        AppendNumber(out, f.day, t.width);
        break;
      case Tok::Month:
        AppendNumber(out, f.month, t.width);
        break;
      case Tok::Year:
        AppendNumber(out, t.width == 2 ? f.year % 100 : f.year, t.width);
        break;
      case Tok::Hour: {
        int h = f.hour;
        if (!t.hour24) {
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, t.width);
        break;
      }
      case Tok::Minute:
        AppendNumber(out, f.minute, t.width);
        break;
      case Tok::Second:
        AppendNumber(out, f.second, t.width);
        break;
      case Tok::AmPm:
        out += f.hour < 12 ? forms.timeAMString : forms.timePMString;
        break;
      case Tok::DateSep:
        out += forms.dateSeparator;
        break;
      case Tok::TimeSep:
        out += forms.timeSeparator;
        break;
      case Tok::Blank:
        out += ' ';
        break;
      case Tok::Literal:
        out += t.literal;
        break;
    }
  }
  return out;
}

// ---- Reading back ------------------------------------------------------------------------

bool StartsWithNoCase(const std::string& text, size_t pos, const std::string& prefix) {
  // An empty prefix never matches: a region without AM/PM texts would otherwise match everywhere
  // and hide the plain "AM" and "PM" tried after them. pos must not exceed the text's size, or the
  // unsigned subtraction wraps.
  if (prefix.empty() || text.size() - pos < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (AsciiLower(text[pos + k]) != AsciiLower(prefix[k])) {
      return false;
    }
  }
  return true;
}

// -1 marks a field the text did not give; TextToDateTime takes an hour still below 0 as a date
// without a time. Seconds start at 0 instead because Match may skip them.
struct Parsed {
  int year = -1, month = -1, day = -1;
  int yearDigits = 0;
  int hour = -1, minute = -1, second = 0;
  int amPm = -1;  // 0 morning, 1 afternoon
};

// Matches the whole of text[pos, end) against the tokens. Numbers may carry fewer digits than
// the form writes (hand-edited values), and the seconds with their separator may be left out.
bool Match(const std::vector<Token>& tokens, const std::string& text, size_t& pos,
           const RegionalForms& forms, Parsed& p) {
  // Success means that the tokens ran out, not the text, so callers compare pos with the text's
  // size themselves. On failure pos and p keep what was read so far and are not to be used
  // further.
  for (size_t ti = 0; ti < tokens.size(); ++ti) {
    const Token& t = tokens[ti];
    if (IsNumeric(t.kind)) {
      // Digits run on into the next field only where the form has no separator between them.
      const bool packed = ti + 1 < tokens.size() && IsNumeric(tokens[ti + 1].kind);
      // In "yyMMdd" the year stops at two digits, so "240305" splits into 24, 03 and 05. With a
      // separator after it, or at the end of the form, a year may have four digits even where the
      // form says "yy". The caps also keep value from overflowing.
      const size_t maxDigits = packed ? (t.kind == Tok::Year ? static_cast<size_t>(t.width) : 2)
                                      : (t.kind == Tok::Year ? 4 : 2);
      size_t n = 0;
      int value = 0;
      while (n < maxDigits && pos + n < text.size() &&
             std::isdigit(static_cast<unsigned char>(text[pos + n]))) {
        value = value * 10 + (text[pos + n] - '0');
        ++n;
      }
      if (n == 0) return false;
      pos += n;
      switch (t.kind) {
        case Tok::Day:
          p.day = value;
          break;
        case Tok::Month:
          p.month = value;
          break;
        case Tok::Year:
          p.year = value;
          // The digits typed, not the form's width, decide in ResolveDate whether a century is
          // added: "24" gets one, "2024" and "0024" do not.
          p.yearDigits = static_cast<int>(n);
          break;
        case Tok::Hour:
          p.hour = value;
          break;
        case Tok::Minute:
          p.minute = value;
          break;
        default:
          p.second = value;
          break;
      }
      continue;
    }
    switch (t.kind) {
      case Tok::AmPm: {
        // The regional texts first, the longer one first so neither hides the other; the
        // plain "AM"/"PM" are understood too.
        const std::string* first = &forms.timeAMString;
        const std::string* second = &forms.timePMString;
        int firstValue = 0;
        if (second->size() > first->size()) {
          std::swap(first, second);
          firstValue = 1;
        }
        if (StartsWithNoCase(text, pos, *first)) {
          p.amPm = firstValue;
          pos += first->size();
        } else if (StartsWithNoCase(text, pos, *second)) {
          p.amPm = 1 - firstValue;
          pos += second->size();
        } else if (StartsWithNoCase(text, pos, "AM")) {
          p.amPm = 0;
          pos += 2;
        } else if (StartsWithNoCase(text, pos, "PM")) {
          p.amPm = 1;
          pos += 2;
        } else {
          return false;
        }
        break;
      }
      case Tok::DateSep:
      case Tok::TimeSep: {
        const std::string& sep = t.kind == Tok::DateSep ? forms.dateSeparator : forms.timeSeparator;
        if (text.compare(pos, sep.size(), sep) == 0) {
          pos += sep.size();
          break;
        }
        // "12:30" for "12:30:00": the seconds are optional.
        if (t.kind == Tok::TimeSep && ti + 1 < tokens.size() &&
            tokens[ti + 1].kind == Tok::Second) {
          // Steps over the Second token as well, leaving second at 0. With "h:mm:ss tt", "9:05 PM"
          // misses the separator after 05, skips both tokens and goes on with the blank and "PM".
          ++ti;
          break;
        }
        return false;
      }
      case Tok::Blank:
        if (pos >= text.size() || text[pos] != ' ') return false;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        break;
      case Tok::Literal:
        if (text.compare(pos, t.literal.size(), t.literal) != 0) return false;
        pos += t.literal.size();
        break;
      default:
        break;
    }
  }
  return true;
}

bool ResolveDate(Parsed& p, int currentYear) {
  if (p.yearDigits <= 2) {
    // The hundred-year window that begins 50 years before the current year.
    const int base = currentYear - 50;
    // With 2024 as the current year, base is 1974: 74 becomes 1974, while 73 becomes 1973, falls
    // below base and moves to 2073.
    p.year += base / 100 * 100;
    if (p.year < base) p.year += 100;
  }
  return ValidDate(p.year, p.month, p.day);
}

bool ResolveTime(Parsed& p) {
  if (p.amPm >= 0) {
    if (p.hour > 12) return false;
    // 12 becomes 0 before the afternoon's 12 is added, so 12 AM is hour 0, 12 PM is 12 and 1 PM is
    // 13.
    p.hour %= 12;
    if (p.amPm == 1) p.hour += 12;
  }
  return ValidTime(p.hour, p.minute, p.second, 0);
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& parts) {
  if (!ValidDate(parts.year, parts.month, parts.day) ||
      !ValidTime(parts.hour, parts.minute, parts.second, parts.millisecond)) {
    throw std::invalid_argument("Invalid date or time");
  }
  const double date =
      static_cast<double>(DaysFromCivil(parts.year, parts.month, parts.day) + kEpochShift);
  // The time is a share of a day that never reaches 1. 18:00 is 0.75, so 29 December 1899 at
  // 18:00, on day -1, becomes -1.75 and not -0.25.
  const double time =
      static_cast<double>(((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 +
                          parts.millisecond) /
      kMsPerDay;
  // Before the zero date the fraction still counts forward from midnight, so it is subtracted.
  return date >= 0 ? date + time : date - time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  // Before day 0 the time of day is subtracted, so the first day's times lie below kMinValue.
  if (!std::isfinite(value) || value <= kMinValue - 1.0 || value >= kMaxValue) {
    throw std::invalid_argument("Invalid date-time value");
  }
  // Truncating, not rounding down, undoes the subtraction in EncodeDateTime: -1.75 splits into day
  // -1 and 0.75, which is 29 December 1899, 18:00. On day 0 the sign is lost, so -0.25 and 0.25
  // both mean 06:00.
  int64_t days = static_cast<int64_t>(std::trunc(value));
  int64_t ms = std::llround(std::fabs(value - std::trunc(value)) * kMsPerDay);
  if (ms >= kMsPerDay) {
    // A fraction within half a millisecond of the next midnight is that midnight.
    ms -= kMsPerDay;
    ++days;
  }
  DateTimeParts p;
  CivilFromDays(days - kEpochShift, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

// Adding to the value itself would go the wrong way before day 0: six hours after -1.75 is 0.0,
// whereas -1.75 + 0.25 is -1.5, six hours earlier. Throws std::invalid_argument when value is out
// of range or the result leaves the years 1 to 9999.
TDateTime AddSeconds(TDateTime value, int64_t seconds) {
  const DateTimeParts p = DecodeDateTime(value);
  // Milliseconds since 1970 run forward through the zero date, unlike the value itself.
  const int64_t ms = DaysFromCivil(p.year, p.month, p.day) * kMsPerDay +
                     ((p.hour * 60 + p.minute) * 60 + p.second) * int64_t{1000} + p.millisecond +
                     seconds * 1000;
  // Rounds down, so the time of day stays in 0..86399999: ms -1 gives day -1 and ofDay 86399999,
  // the last millisecond of 31 December 1969.
  const int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
  const int64_t ofDay = ms - days * kMsPerDay;
  DateTimeParts shifted;
  CivilFromDays(days, shifted.year, shifted.month, shifted.day);
  shifted.hour = static_cast<int>(ofDay / 3600000);
  shifted.minute = static_cast<int>(ofDay / 60000 % 60);
  shifted.second = static_cast<int>(ofDay / 1000 % 60);
  shifted.millisecond = static_cast<int>(ofDay % 1000);
  return EncodeDateTime(shifted);
}

std::string DateTimeToText(TDateTime value, const RegionalForms& forms) {
  const DateTimeParts p = DecodeDateTime(value);
  const Fields f{p.year, p.month, p.day, p.hour, p.minute, p.second};
  std::string text = Format(Tokenize(forms.shortDateFormat, false), f, forms);
  // Midnight is written as the date alone. Milliseconds are not shown and do not count here, so
  // 00:00:00.500 also gives only a date.
  if (p.hour != 0 || p.minute != 0 || p.second != 0) {
    text += ' ';
    text += Format(Tokenize(forms.longTimeFormat, true), f, forms);
  }
  return text;
}

// False leaves value unchanged. Either reading must use up the whole trimmed text, and currentYear
// serves only to place years of one or two digits.
bool TextToDateTime(const std::string& rawText, const RegionalForms& forms, int currentYear,
                    TDateTime& value) {
  const std::string text = Trim(rawText);
  if (text.empty()) return false;
  const std::vector<Token> dateForm = Tokenize(forms.shortDateFormat, false);
  const std::vector<Token> timeForm = Tokenize(forms.longTimeFormat, true);

  // A date, then optionally one or more blanks and a time.
  {
    Parsed p;
    size_t pos = 0;
    if (Match(dateForm, text, pos, forms, p) && ResolveDate(p, currentYear)) {
      bool ok = pos == text.size();
      if (!ok && text[pos] == ' ') {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        // The same p receives the time fields and keeps its date. Anything left after the time
        // refuses this reading, and the text is then tried as a time alone.
        ok = Match(timeForm, text, pos, forms, p) && pos == text.size() && ResolveTime(p);
      } else if (!ok && pos > 0 && text[pos - 1] == ' ') {
        // The date form itself ended in a blank that swallowed the one before the time.
        ok = Match(timeForm, text, pos, forms, p) && pos == text.size() && ResolveTime(p);
      }
      if (ok) {
        DateTimeParts parts;
        parts.year = p.year;
        parts.month = p.month;
        parts.day = p.day;
        if (p.hour >= 0) {
          parts.hour = p.hour;
          parts.minute = p.minute;
          parts.second = p.second;
        }
        value = EncodeDateTime(parts);
        return true;
      }
    }
  }
  // A time alone: that time on day 0.
  Parsed p;
  size_t pos = 0;
  if (Match(timeForm, text, pos, forms, p) && pos == text.size() && ResolveTime(p)) {
    DateTimeParts parts;
    parts.hour = p.hour;
    parts.minute = p.minute;
    parts.second = p.second;
    value = EncodeDateTime(parts);
    return true;
  }
  return false;
}
