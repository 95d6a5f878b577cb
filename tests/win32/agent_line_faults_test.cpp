// The real ExchangeAgent.exe under Wine against the table of slow and broken lines
// (tests/retrieval/line_faults.h), in a program folder of its own.

#include "tests/retrieval/line_faults.h"
#include "tests/win32/agent_run.h"

namespace {

using namespace agent_run;

class AgentLineFaultsTest : public AgentRun,
                            public ::testing::WithParamInterface<line_faults::Case> {
 protected:
  // Starts the agent and waits until it has ended by itself; its exit code, or -1 when it is
  // still running after 90 s (the fixture then ends it).
  int RunToItsEnd() {
    Start("");
    if (WaitForSingleObject(process.hProcess, 90000) != WAIT_OBJECT_0) return -1;
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    process = {};
    return static_cast<int>(exitCode);
  }
};

TEST_P(AgentLineFaultsTest, PackageArrivesWholeOrThePreviousOneStays) {
  // "1C" only notes that it was started; the load pass after a download needs one.
  ASSERT_TRUE(CopyFileA(BuildFile(EA_PROBE_CHILD).c_str(), dir.File("1cv8.exe").c_str(), FALSE));
  ASSERT_TRUE(CreateDirectoryA(dir.File("db").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(dir.File("db\\syslog").c_str(), nullptr));
  line_faults::Folder folder{dir, dir.File("1cv8.exe"), dir.File("db\\"),
                             [this] { return RunToItsEnd(); }};
  line_faults::RunCase(GetParam(), folder);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentLineFaultsTest, ::testing::ValuesIn(line_faults::Cases()),
                         [](const ::testing::TestParamInfo<line_faults::Case>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
