/*
 * Each function here ignores its arguments: encoding gives 0, decoding 30 December 1899 at
 * midnight, parsing false.
 */
#include "platform/datetime.h"

// Placeholder until this part is built.
TDateTime EncodeDateTime(const DateTimeParts&) { return 0; }
DateTimeParts DecodeDateTime(TDateTime) { return {}; }
std::string DateTimeToText(TDateTime, const RegionalForms&) { return {}; }
bool TextToDateTime(const std::string&, const RegionalForms&, int, TDateTime&) { return false; }
