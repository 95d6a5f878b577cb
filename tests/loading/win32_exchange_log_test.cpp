// Windows only: 1C's exchange log is read with writers shut out, and its text, already in the
// ANSI code page, passes byte for byte.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/loading/stand_in_fixture.h"

namespace {

TEST_F(StandInRun, LogStillOpenForWritingIsNotReadAtAll) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  Scenario("log-line Distr;DistUplSuc;1\ntouch written\nwait-for 30000 held\n");
  // Another writer keeps the log open after 1C has ended: the scan finds it still open.
  HANDLE writer = INVALID_HANDLE_VALUE;
  std::thread holder([&] {
    if (!WaitForFile(db + "written")) return;
    writer = CreateFileA((syslog + "distrib.log").c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    WriteFileBytes(db + "held", "");
  });

  main.LoadFile(package);
  holder.join();
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);

  EXPECT_EQ(Logged(), (std::vector<std::string>{"Loading started", "Loading ended"}));
  EXPECT_TRUE(NeedLoad());
}

TEST_F(StandInRun, AnsiLogLinesAreEchoedByteForByte) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // "Помилка: пакет не знайдено" in Windows-1251, a byte that code page leaves undefined, and
  // UTF-8 text, which is echoed as the bytes it is too.
  const std::string ansi =
      "\xcf\xee\xec\xe8\xeb\xea\xe0: \xef\xe0\xea\xe5\xf2 \xed\xe5 "
      "\xe7\xed\xe0\xe9\xe4\xe5\xed\xee \x98";
  const std::string utf8 = "\xd0\x93\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2\xd0\xbe";
  WriteFileBytes(db + "result.txt", ansi + "\r\n" + utf8 + "\r\n");
  Scenario("log-copy result.txt\n");

  main.LoadFile(package);

  EXPECT_EQ(Logged(), (std::vector<std::string>{"Loading started", "Loading ended",
                                                kEchoPrefix + ansi, kEchoPrefix + utf8}));
  EXPECT_TRUE(NeedLoad());
}

}  // namespace
