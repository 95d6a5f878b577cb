// The POSIX process runner and the nmcli dialer against real child processes (Linux only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/dialer_nmcli.h"
#include "platform/posix/process_runner.h"
#include "tests/fakes/fakes.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Polls until the process ends; false when it is still running after about 10 s.
bool WaitEnded(IProcess& p) {
  for (int i = 0; i < 1000; ++i) {
    if (!p.StillActive()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteFileBytes(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

TEST(PosixProcessRunner, EachArgumentArrivesAsOneElementUninterpreted) {
  TempDir dir;
  std::string out = dir.File("args.txt");
  std::string recorder = dir.File("record.sh");
  WriteScript(recorder, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" + out + "\"\n");
  PosixProcessRunner runner;
  std::vector<std::string> args{
      "two words", "$(touch " + dir.File("pwned") + ")", "a;b|c", "'quoted'", "", "*"};
  auto p = runner.Start(recorder, args);
  ASSERT_TRUE(WaitEnded(*p));
  EXPECT_EQ(ReadFileBytes(out),
            "[two words]\n[$(touch " + dir.File("pwned") + ")]\n[a;b|c]\n['quoted']\n[]\n[*]\n");
  EXPECT_NE(access(dir.File("pwned").c_str(), F_OK), 0);
}

TEST(PosixProcessRunner, StartedProgramInheritsNoDescriptorOfOurs) {
  TempDir dir;
  std::string out = dir.File("fds.txt");
  std::string lister = dir.File("fds.sh");
  WriteScript(lister, "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"" + out + "\"\n");
  // Without close-on-exec, as a socket or the log file might be opened.
  int held = open(dir.File("held-open").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(held, 0);
  PosixProcessRunner runner;
  auto p = runner.Start(lister, {});
  close(held);
  ASSERT_TRUE(WaitEnded(*p));
  std::string listing = ReadFileBytes(out);
  EXPECT_FALSE(listing.empty());
  EXPECT_EQ(listing.find("held-open"), std::string::npos) << listing;
}

TEST(PosixProcessRunner, ActiveWhileRunningThenNotOnceEnded) {
  TempDir dir;
  std::string gate = dir.File("gate");
  std::string script = dir.File("wait.sh");
  WriteScript(script, "while [ ! -e \"" + gate + "\" ]; do sleep 0.02; done\n");
  PosixProcessRunner runner;
  auto p = runner.Start(script, {});
  EXPECT_TRUE(p->StillActive());
  EXPECT_EQ(p->StartError(), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(p->StillActive());
  WriteFileBytes(gate, "");
  ASSERT_TRUE(WaitEnded(*p));
  EXPECT_FALSE(p->StillActive());  // stays ended after it was reaped
}

TEST(PosixProcessRunner, FailedStartIsNeverActiveAndTellsWhy) {
  TempDir dir;
  PosixProcessRunner runner;
  WriteFileBytes(dir.File("not-executable"), "#!/bin/sh\n");
  const struct {
    std::string program;
    int error;
  } cases[] = {{dir.File("missing"), ENOENT},
               {dir.File("not-executable"), EACCES},
               {dir.Path(), EACCES},
               {"sh", ENOENT}};  // no search of PATH
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto p = runner.Start(c.program, {"x"});
    EXPECT_FALSE(p->StillActive());
    EXPECT_EQ(p->StartError(), std::strerror(c.error));
  }
}

TEST(PosixProcessRunner, DroppedRunningProcessLeavesNoZombie) {
  TempDir dir;
  std::string pidFile = dir.File("pid");
  std::string gate = dir.File("gate");
  std::string script = dir.File("s.sh");
  WriteScript(script, "echo $$ > \"" + pidFile + ".tmp\"; mv \"" + pidFile + ".tmp\" \"" + pidFile +
                          "\"\nwhile [ ! -e \"" + gate + "\" ]; do sleep 0.02; done\n");
  PosixProcessRunner runner;
  runner.Start(script, {});  // handle dropped at once, as the dialer does
  ASSERT_TRUE(WaitForFile(pidFile));
  pid_t pid = std::stoi(ReadFileBytes(pidFile));
  WriteFileBytes(gate, "");
  // Once it ends, /proc/<pid> goes only when someone reaped it.
  std::string proc = "/proc/" + std::to_string(pid);
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = access(proc.c_str(), F_OK) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "child " << pid << " left as a zombie";
}

TEST(PosixProcessRunner, HiddenScriptRunsDetachedWithoutOutputOrZombie) {
  TempDir dir;
  std::string report = dir.File("report.txt");
  std::string script = dir.File("hidden script.sh");  // a blank in the path stays one argument
  // Not executable: it is run as "/bin/sh <path>".
  // Not executable: it is run as "/bin/sh <path>". /proc/$$ is the script's shell itself.
  WriteFileBytes(script,
                 "r=\"$(readlink /proc/$$/fd/0)\n$(readlink /proc/$$/fd/1)\n"
                 "$(readlink /proc/$$/fd/2)\n$(ps -o sid= -p $$ | tr -d ' ')\n"
                 "$(ps -o ppid= -p $$ | tr -d ' ')\n$(for f in /proc/$$/fd/*; do readlink $f; done "
                 "| grep -c held-open)\"\n"
                 "printf '%s\\n' \"$r\" > \"" +
                     report +
                     ".tmp\"\n"
                     "mv \"" +
                     report + ".tmp\" \"" + report +
                     "\"\n"
                     "echo noise; echo noise >&2\n");
  // A descriptor of ours without close-on-exec, as a socket or log file might be.
  int held = open(dir.File("held-open").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(held, 0);
  PosixProcessRunner runner;
  runner.StartHiddenScript(script);
  close(held);
  // StartHiddenScript already reaped its own child; nothing else of ours is pending.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(WaitForFile(report));
  std::string text = ReadFileBytes(report);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "/dev/null");
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "/dev/null");
  EXPECT_NE(lines[3], std::to_string(getsid(0)));
  EXPECT_NE(lines[4], std::to_string(getpid()));
  EXPECT_EQ(lines[5], "0") << "a descriptor of ours leaked into the script";
}

TEST(PosixDialer, StartsNmcliUpAndDownWithTheEntryAsOneArgument) {
  FakeProcessRunner processes;
  PosixDialer dialer(processes, "/usr/bin/nmcli");
  dialer.Dial("My VPN; rm -rf ~");
  dialer.HangUp("My VPN; rm -rf ~");
  ASSERT_EQ(processes.started.size(), 2u);
  EXPECT_EQ(processes.started[0].program, "/usr/bin/nmcli");
  EXPECT_EQ(processes.started[0].args,
            (std::vector<std::string>{"connection", "up", "id", "My VPN; rm -rf ~"}));
  EXPECT_EQ(processes.started[1].args,
            (std::vector<std::string>{"connection", "down", "id", "My VPN; rm -rf ~"}));
}

TEST(PosixDialer, ReturnsWithoutWaitingForTheDialer) {
  TempDir dir;
  std::string gate = dir.File("gate");
  std::string args = dir.File("args");
  std::string result = dir.File("result");
  std::string fakeNmcli = dir.File("nmcli");
  // Holds on until the gate opens, which the test does only once Dial has returned; a Dial that
  // waited would let it give up after about 5 s and say so.
  WriteScript(fakeNmcli, "printf '%s|' \"$@\" > \"" + args + "\"\ni=0; while [ ! -e \"" + gate +
                             "\" ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n"
                             "if [ -e \"" +
                             gate +
                             "\" ]; then r=opened; else r=gave-up; fi\n"
                             "echo $r > \"" +
                             result + ".tmp\"; mv \"" + result + ".tmp\" \"" + result + "\"\n");
  PosixProcessRunner processes;
  PosixDialer dialer(processes, fakeNmcli);
  dialer.Dial("dsl line");
  WriteFileBytes(gate, "");
  ASSERT_TRUE(WaitForFile(result));
  EXPECT_EQ(ReadFileBytes(result), "opened\n");
  EXPECT_EQ(ReadFileBytes(args), "connection|up|id|dsl line|");
}

}  // namespace
