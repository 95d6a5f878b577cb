// Which log lines are taken as UTF-8 (and shown as they are) and which as ANSI text.
#include <gtest/gtest.h>

#include <string>

#include "loading/exchange_log.h"

namespace {

TEST(IsValidUtf8, AcceptsWellFormedTextAndRejectsEverythingElse) {
  // The rejected rows fail for different reasons. In "\xd0\xe0" the first byte announces a
  // two-byte sequence, but E0 is no continuation byte (80 to BF). "\xc0\xaf" would encode a slash
  // in two bytes where one is enough, and "\xf4\x90\x80\x80" would give 0x110000, one above the
  // highest code point.
  const struct {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "Distr;DistUplStatus;2;10", true},
      {"Cyrillic", "\xd0\x93\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2\xd0\xbe", true},
      {"three bytes (No sign)", "\xe2\x84\x96", true},
      {"four bytes, highest", "\xf4\x8f\xbf\xbf", true},
      {"Windows-1251 Cyrillic", "\xcf\xee\xec\xe8\xeb\xea\xe0", false},
      {"Windows-1251 that starts like UTF-8", "\xd0\xe0", false},
      {"lone continuation byte", "a\x80", false},
      {"overlong two bytes", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short at the end", "ok \xd0", false},
      {"cut short before ASCII", "\xe2\x84!", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.what;
}

}  // namespace
