// Linux: a 1C running under a Windows layer writes its exchange log in Windows-1251, while the
// window and the log file take UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/loading/stand_in_fixture.h"

namespace {

// "Помилка: пакет не знайдено" and "Відмова: ґанок №5, їжак, є" in Windows-1251.
const std::string kAnsiError =
    "\xcf\xee\xec\xe8\xeb\xea\xe0: \xef\xe0\xea\xe5\xf2 \xed\xe5 \xe7\xed\xe0\xe9\xe4\xe5\xed\xee";
const std::string kAnsiRefusal =
    "\xc2\xb3\xe4\xec\xee\xe2\xe0: \xb4\xe0\xed\xee\xea \xb9"
    "5, \xbf\xe6\xe0\xea, \xba";

// The system's own converter, as a second opinion on every byte.
std::string IconvFrom1251(char byte) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1251");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc's converters are missing";
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char in[1] = {byte};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1, outLeft = sizeof out;
  size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  return r == static_cast<size_t>(-1) ? std::string() : std::string(out, outPtr);
}

TEST(AnsiLogText, EveryWindows1251ByteBecomesItsUtf8Character) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string expected = b == 0x98 ? "\xef\xbf\xbd" : IconvFrom1251(byte[0]);
    EXPECT_EQ(AnsiLogText(byte), expected) << "byte 0x" << std::hex << b;
  }
  EXPECT_EQ(AnsiLogText(kAnsiError), "Помилка: пакет не знайдено");
}

TEST_F(StandInRun, WindowsCyrillicLogLinesReachTheLogAsUtf8AndUtf8LinesStayAsTheyAre) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  WriteFileBytes(db + "result.txt",
                 kAnsiError + "\r\n" + kAnsiRefusal + "\r\nГотово: 3 документи\r\nplain ASCII\r\n");
  Scenario("log-copy result.txt\n");

  main.LoadFile(package);

  EXPECT_EQ(Logged(),
            (std::vector<std::string>{
                "Loading started", "Loading ended", kEchoPrefix + "Помилка: пакет не знайдено",
                kEchoPrefix + "Відмова: ґанок №5, їжак, є", kEchoPrefix + "Готово: 3 документи",
                kEchoPrefix + "plain ASCII"}));
  EXPECT_TRUE(NeedLoad());
}

}  // namespace
