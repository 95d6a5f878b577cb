// Windows only: 1C's exchange log is read with writers shut out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/loading/stand_in_fixture.h"

namespace {

TEST_F(StandInRun, LogStillOpenForWritingIsNotReadAtAll) {
  WriteFileBytes(package, PackageOfKind(0));
  Scenario("log-line Distr;DistUplSuc;1\nhold " + syslog +
           "distrib.log\ntouch written\nwait-for 30000 done\ntouch gone\n");
  // The window is closed once 1C holds its log, so the scan runs while it is still open.
  window.onProcessMessages = [&] {
    if (!window.terminated && std::filesystem::exists(db + "written")) window.Close();
  };

  main.LoadFile(package);
  WriteFileBytes(db + "done", "");
  ASSERT_TRUE(WaitForFile(db + "gone"));

  EXPECT_EQ(window.log.items, (std::vector<std::string>{"Loading started", "Loading ended"}));
  EXPECT_TRUE(NeedLoad());
}

}  // namespace
