/*
 * Turns the user's strftime date and time forms into the notation of RegionalForms, such as
 * "%d/%m/%Y" into "dd/MM/yyyy". A form is parsed into a list of pieces, fields and literal text;
 * ConvertDate and ConvertTime then check that the needed fields are there, choose the separator,
 * adjust the list and render it. Date and time fall back to the plain forms separately. The date
 * goes first, because rendering the time reads the date separator already stored.
 * CurrentRegionalForms feeds the conversion from the C library while the user's locale is briefly
 * set.
 */
#include "platform/regional.h"

#include <langinfo.h>
#include <locale.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/posix/regional_forms.h"

namespace {

enum class Kind { Day, Month, Year2, Year4, Hour, Minute, Second, AmPm, Zone, Literal };

struct Piece {
  Piece(Kind k = Kind::Literal, bool z = true, bool h24 = true, std::string t = {})
      : kind(k), zero(z), hour24(h24), text(std::move(t)) {}
  Kind kind;
  bool zero;         // leading zero (day, month, hour)
  bool hour24;       // Hour only
  std::string text;  // Literal only
};

bool IsField(Kind k) { return k != Kind::Literal && k != Kind::Zone; }

// Adjacent text is merged because Parse adds it character by character while
// SeparatorAfterFirstField looks at a single piece: the ". " in "%d. %m." has to arrive whole.
void AddLiteral(std::vector<Piece>& out, const std::string& text) {
  if (!out.empty() && out.back().kind == Kind::Literal) {
    out.back().text += text;
  } else {
    out.push_back({Kind::Literal, true, true, text});
  }
}

// Reads a strftime form into pieces. False for a conversion with no numeric counterpart.
bool Parse(const std::string& fmt, const std::string& ampmFmt, std::vector<Piece>& out,
           int depth = 0) {
  // An am/pm form that itself contains "%r" would recurse without end; the limit makes it fail at
  // depth 4.
  if (depth > 3) return false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      AddLiteral(out, std::string(1, fmt[i]));
      continue;
    }
    ++i;
    bool noPad = false, zeroPad = false;
    // "-" and "_" drop the leading zero of fields that have one by default; "0" adds it to %e, %k
    // and %l, which have none. So "%-d" gives "d" and "%0e" gives "dd".
    while (i < fmt.size() && std::string("-_0^#").find(fmt[i]) != std::string::npos) {
      if (fmt[i] == '-' || fmt[i] == '_') noPad = true;
      if (fmt[i] == '0') zeroPad = true;
      ++i;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    // Like the width before it, an E or O modifier is skipped, so "%Od" reads as "%d". A form that
    // ends inside a conversion fails.
    if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) ++i;
    if (i >= fmt.size()) return false;
    Piece p{Kind::Literal};
    switch (fmt[i]) {
      case '%':
        AddLiteral(out, "%");
        continue;
      case 'n':
      case 't':
        AddLiteral(out, " ");
        continue;
      case 'd':
        p = {Kind::Day, !noPad};
        break;
      case 'e':
        p = {Kind::Day, zeroPad};
        break;
      case 'm':
        p = {Kind::Month, !noPad};
        break;
      case 'y':
        p = {Kind::Year2};
        break;
      case 'Y':
        p = {Kind::Year4};
        break;
      case 'H':
        p = {Kind::Hour, !noPad, true};
        break;
      case 'k':
        p = {Kind::Hour, zeroPad, true};
        break;
      case 'I':
        p = {Kind::Hour, !noPad, false};
        break;
      case 'l':
        p = {Kind::Hour, zeroPad, false};
        break;
      case 'M':
        p = {Kind::Minute};
        break;
      case 'S':
        p = {Kind::Second};
        break;
      case 'p':
      case 'P':
        p = {Kind::AmPm};
        break;
      case 'Z':
      case 'z':
        p = {Kind::Zone};
        break;
      // Composite conversions are parsed into the same list, so their fields count like directly
      // written ones; they add no piece of their own.
      case 'D':
        if (!Parse("%m/%d/%y", ampmFmt, out, depth + 1)) return false;
        continue;
      case 'F':
        if (!Parse("%Y-%m-%d", ampmFmt, out, depth + 1)) return false;
        continue;
      case 'T':
        if (!Parse("%H:%M:%S", ampmFmt, out, depth + 1)) return false;
        continue;
      case 'R':
        if (!Parse("%H:%M", ampmFmt, out, depth + 1)) return false;
        continue;
      case 'r':
        if (!Parse(ampmFmt.empty() ? "%I:%M:%S %p" : ampmFmt, ampmFmt, out, depth + 1)) {
          return false;
        }
        continue;
      // Names such as %a or %b end here. Pieces already added stay in out, so a caller must not
      // use it after false.
      default:
        return false;
    }
    out.push_back(p);
  }
  return true;
}

int Count(const std::vector<Piece>& pieces, Kind k) {
  int n = 0;
  for (const Piece& p : pieces) n += p.kind == k;
  return n;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// The literal text between the first two fields, as the separator the forms report.
std::string SeparatorAfterFirstField(const std::vector<Piece>& pieces) {
  // A leading am/pm text is passed over: "%p %I:%M" yields ":" and not the blank after %p.
  // Touching fields, as in "%Y%m%d", give an empty result, and so does a separator of blanks; the
  // callers then choose a default.
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!IsField(pieces[i].kind) || pieces[i].kind == Kind::AmPm) continue;
    if (i + 1 < pieces.size() && pieces[i + 1].kind == Kind::Literal) {
      return TrimBlanks(pieces[i + 1].text);
    }
    return {};
  }
  return {};
}

// Writes pieces in the form notation. Letters, quotes and a "/" or ":" that is not the form's
// own separator are put in quotes so they read as text.
bool Render(const std::vector<Piece>& pieces, const RegionalForms& forms, std::string& form) {
  form.clear();
  for (const Piece& p : pieces) {
    switch (p.kind) {
      case Kind::Day:
        form += p.zero ? "dd" : "d";
        break;
      case Kind::Month:
        form += p.zero ? "MM" : "M";
        break;
      case Kind::Year2:
        form += "yy";
        break;
      case Kind::Year4:
        form += "yyyy";
        break;
      case Kind::Hour:
        form += p.hour24 ? (p.zero ? "HH" : "H") : (p.zero ? "hh" : "h");
        break;
      case Kind::Minute:
        form += "mm";
        break;
      case Kind::Second:
        form += "ss";
        break;
      case Kind::AmPm:
        form += "tt";
        break;
      case Kind::Zone:
        break;
      case Kind::Literal: {
        std::string quoted;
        auto flush = [&]() {
          if (!quoted.empty()) form += "'" + quoted + "'";
          quoted.clear();
        };
        for (char c : p.text) {
          // A quote in the text could not be told from the quotes added here, so the conversion
          // fails and the plain form is used.
          if (c == '\'' || c == '"') return false;
          const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
          // With "." as the time separator, "%H.%M:%S" becomes "HH.mm':'ss".
          const bool foreignSep =
              (c == '/' && forms.dateSeparator != "/") || (c == ':' && forms.timeSeparator != ":");
          if (letter || foreignSep) {
            quoted += c;
          } else {
            flush();
            form += c;
          }
        }
        flush();
        break;
      }
    }
  }
  // A removed zone or am/pm piece leaves its blank behind: "%H:%M:%S %Z" would otherwise end as
  // "HH:mm:ss ".
  form = TrimBlanks(form);
  return true;
}

bool ConvertDate(const std::string& fmt, RegionalForms& forms) {
  std::vector<Piece> pieces;
  if (!Parse(fmt, "", pieces)) return false;
  if (Count(pieces, Kind::Day) != 1 || Count(pieces, Kind::Month) != 1 ||
      Count(pieces, Kind::Year2) + Count(pieces, Kind::Year4) != 1) {
    return false;
  }
  for (const Piece& p : pieces) {
    if (p.kind != Kind::Day && p.kind != Kind::Month && p.kind != Kind::Year2 &&
        p.kind != Kind::Year4 && p.kind != Kind::Literal) {
      return false;
    }
  }
  const std::string sep = SeparatorAfterFirstField(pieces);
  // Stored before Render, which compares each "/" with it. "%d. %m. %Y" gives the separator "."
  // and the form "dd. MM. yyyy"; "%Y%m%d" gets "-" although its form shows none.
  forms.dateSeparator = sep.empty() ? "-" : sep;
  return Render(pieces, forms, forms.shortDateFormat);
}

bool ConvertTime(const std::string& fmt, const std::string& ampmFmt, bool amPmUsable,
                 RegionalForms& forms) {
  std::vector<Piece> pieces;
  if (!Parse(fmt, ampmFmt, pieces)) return false;
  for (const Piece& p : pieces) {
    if (p.kind == Kind::Day || p.kind == Kind::Month || p.kind == Kind::Year2 ||
        p.kind == Kind::Year4) {
      return false;
    }
  }
  // The time zone is no part of the stored text.
  std::erase_if(pieces, [](const Piece& p) { return p.kind == Kind::Zone; });
  if (Count(pieces, Kind::Hour) != 1 || Count(pieces, Kind::Minute) != 1 ||
      Count(pieces, Kind::Second) > 1 || Count(pieces, Kind::AmPm) > 1) {
    return false;
  }
  std::string sep = SeparatorAfterFirstField(pieces);
  if (sep.empty()) sep = ":";
  forms.timeSeparator = sep;

  bool twelve = false;
  for (const Piece& p : pieces) twelve = twelve || (p.kind == Kind::Hour && !p.hour24);
  // The zero flag is kept, so "%I:%M:%S %p" turns into "HH:mm:ss".
  if (twelve && !amPmUsable) {
    // Without two distinct texts the afternoon could not be read back: use a 24-hour clock.
    for (Piece& p : pieces) p.hour24 = true;
    std::erase_if(pieces, [](const Piece& p) { return p.kind == Kind::AmPm; });
    twelve = false;
  }
  // A 12-hour time without its am/pm text would be ambiguous, so the text is appended.
  if (twelve && Count(pieces, Kind::AmPm) == 0) {
    AddLiteral(pieces, " ");
    pieces.push_back({Kind::AmPm});
  }
  if (Count(pieces, Kind::Second) == 0) {
    // The long time always shows the seconds: after the minutes, with the same separator.
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].kind != Kind::Minute) continue;
      // Both inserts use the same position, so the separator, inserted second, lands before the
      // seconds: "%I:%M", with its am/pm piece appended above, becomes "hh:mm:ss tt".
      pieces.insert(pieces.begin() + static_cast<long>(i) + 1, {Kind::Second});
      pieces.insert(pieces.begin() + static_cast<long>(i) + 1, {Kind::Literal, true, true, sep});
      break;
    }
  }
  return Render(pieces, forms, forms.longTimeFormat);
}

// Variants such as "C.UTF-8" count as plain too.
bool IsPlainLocale(const char* name) {
  if (name == nullptr) return true;
  const std::string n(name);
  return n == "C" || n == "POSIX" || n.rfind("C.", 0) == 0;
}

}  // namespace

RegionalForms PlainRegionalForms() {
  RegionalForms forms;
  forms.shortDateFormat = "yyyy-MM-dd";
  forms.dateSeparator = "-";
  forms.longTimeFormat = "HH:mm:ss";
  forms.timeSeparator = ":";
  forms.timeAMString = "AM";
  forms.timePMString = "PM";
  return forms;
}

RegionalForms RegionalFormsFromStrftime(const std::string& dateFormat,
                                        const std::string& timeFormat,
                                        const std::string& timeFormatAmPm, const std::string& am,
                                        const std::string& pm) {
  const RegionalForms plain = PlainRegionalForms();
  RegionalForms forms = plain;
  // Empty texts, or two that AsciiEqualNoCase finds equal, are not usable: the plain AM and PM
  // stay, and ConvertTime changes a 12-hour form to 24 hours.
  const bool amPmUsable = !am.empty() && !pm.empty() && !AsciiEqualNoCase(am, pm);
  if (amPmUsable) {
    forms.timeAMString = am;
    forms.timePMString = pm;
  }
  // A failed conversion may already have set the separator or written part of the form, so both go
  // back to plain together.
  if (!ConvertDate(dateFormat, forms)) {
    forms.shortDateFormat = plain.shortDateFormat;
    forms.dateSeparator = plain.dateSeparator;
  }
  if (!ConvertTime(timeFormat, timeFormatAmPm, amPmUsable, forms)) {
    forms.longTimeFormat = plain.longTimeFormat;
    forms.timeSeparator = plain.timeSeparator;
  }
  return forms;
}

RegionalForms CurrentRegionalForms() {
  // The user's LC_TIME settings (LC_ALL, LC_TIME, LANG), read without leaving the process's
  // locale changed.
  const char* previous = setlocale(LC_TIME, nullptr);
  // Copied because a later setlocale may overwrite the string behind the pointer.
  const std::string saved = previous ? previous : "C";
  const char* chosen = setlocale(LC_TIME, "");
  RegionalForms forms = PlainRegionalForms();
  if (chosen != nullptr && !IsPlainLocale(chosen)) {
    // nl_langinfo answers for the locale now set, so these calls must come before the restore. The
    // texts are copied into string arguments, so nothing points into locale data afterwards.
    forms =
        RegionalFormsFromStrftime(nl_langinfo(D_FMT), nl_langinfo(T_FMT), nl_langinfo(T_FMT_AMPM),
                                  nl_langinfo(AM_STR), nl_langinfo(PM_STR));
  }
  setlocale(LC_TIME, saved.c_str());
  return forms;
}
