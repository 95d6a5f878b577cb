// The system's echo in a network namespace of its own, where only a loopback device exists and
// it can be told to keep silent: a host that never answers, and the empty host that stands for
// this machine. Every probe runs in a child process that first leaves the machine's network;
// the settings changed there die with it. Names go to injected lookups only, so no name query
// is ever sent.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "connectivity/ping.h"
#include "platform/icmp_echo.h"

namespace {

enum class Setup : int { Ready, NoNamespace, Failed };

// What the child sends back: one probe's outcome, how long it took, and the names looked up.
struct Report {
  Setup setup = Setup::Failed;
  char failedStep[64] = {};
  bool replied = false;
  EchoResult outcome = EchoResult::Failed;
  long long elapsedMs = 0;
  int lookups = 0;
  char lastLookup[256] = {};
};

// The names a probe asked for, shared with the lookup's worker thread.
struct Lookups {
  std::mutex mutex;
  int count = 0;
  std::string last;
};

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

std::string NetworkNamespace() {
  char target[128] = {};
  const ssize_t size = readlink("/proc/self/ns/net", target, sizeof target - 1);
  return size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
}

// A network namespace of the child's own: directly as root, else inside a user namespace where
// the child is root.
bool LeaveTheMachinesNetwork() {
  const std::string before = NetworkNamespace();
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  // Nothing below may touch the machine's own network settings.
  return !before.empty() && NetworkNamespace() != before;
}

bool LoopbackUp(bool onlyItsOwnAddress) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (ok && onlyItsOwnAddress) {
    // 127.0.0.1/32 instead of /8: the rest of 127.0.0.0/8 is no longer this machine's, and a
    // probe sent there fails at once.
    sockaddr_in mask{};
    mask.sin_family = AF_INET;
    mask.sin_addr.s_addr = htonl(0xFFFFFFFFu);
    std::memcpy(&request.ifr_netmask, &mask, sizeof mask);
    ok = ioctl(fd, SIOCSIFNETMASK, &request) == 0;
  }
  close(fd);
  return ok;
}

struct Namespace {
  bool loopbackOwnAddressOnly = false;
  bool silent = false;  // the loopback does not answer echoes
};

using Resolver = std::function<bool(const std::string&, uint32_t&)>;

// Runs in the child: sets the namespace up, sends one probe to host with the given lookup.
Report ProbeInChild(const Namespace& ns, const std::string& host, const Resolver& answer) {
  Report report;
  auto fail = [&report](const char* step) {
    std::strncpy(report.failedStep, step, sizeof report.failedStep - 1);
    return report;
  };
  if (!LeaveTheMachinesNetwork()) {
    report.setup = Setup::NoNamespace;
    return report;
  }
  if (!LoopbackUp(ns.loopbackOwnAddressOnly)) return fail("loopback up");
  if (ns.silent && !WriteProcFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
    return fail("icmp_echo_ignore_all");
  report.setup = Setup::Ready;

  auto lookups = std::make_shared<Lookups>();
  auto icmp = MakeSystemIcmpEcho([lookups, answer](const std::string& name, uint32_t& address) {
    {
      std::lock_guard<std::mutex> lock(lookups->mutex);
      ++lookups->count;
      lookups->last = name;
    }
    return answer(name, address);
  });
  const auto start = std::chrono::steady_clock::now();
  report.replied = Ping(*icmp, host, report.outcome);
  report.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  std::lock_guard<std::mutex> lock(lookups->mutex);
  report.lookups = lookups->count;
  std::strncpy(report.lastLookup, lookups->last.c_str(), sizeof report.lastLookup - 1);
  return report;
}

// Forks, probes in the child and collects its report; a child that does not report within 20 s
// is ended. Skips the test where no namespace can be had.
Report Probe(const Namespace& ns, const std::string& host, const Resolver& answer) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const Report report = ProbeInChild(ns, host, answer);
    const bool sent = write(pipeFds[1], &report, sizeof report) == sizeof report;
    _exit(sent ? 0 : 1);
  }
  close(pipeFds[1]);
  Report report;
  if (child < 0) {
    close(pipeFds[0]);
    ADD_FAILURE() << "fork";
    return report;
  }
  pollfd p{pipeFds[0], POLLIN, 0};
  const bool ready = poll(&p, 1, 20000) == 1;
  const bool got = ready && read(pipeFds[0], &report, sizeof report) == sizeof report;
  close(pipeFds[0]);
  if (!got) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got) {
    ADD_FAILURE() << "the probe's child sent no report";
    report.setup = Setup::Failed;
  }
  return report;
}

Resolver Answering(const char* address) {
  const std::string text = address;
  return [text](const std::string&, uint32_t& found) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    found = a.s_addr;
    return true;
  };
}

bool Unknown(const std::string&, uint32_t&) { return false; }

std::string ThisMachinesName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

#define EXPECT_READY(report)                                                            \
  do {                                                                                  \
    if ((report).setup == Setup::NoNamespace)                                           \
      GTEST_SKIP() << "no network namespace can be made here (unshare refused)";        \
    ASSERT_EQ((report).setup, Setup::Ready)                                             \
        << "setting the namespace up failed at " << (report).failedStep;                \
    if ((report).outcome == EchoResult::NoPermission) GTEST_SKIP() << "no ICMP socket"; \
  } while (0)

TEST(EchoInNamespace, HostThatResolvesButNeverAnswersFailsAfterTheTimeOut) {
  // First the same loopback answering, so that the silence below is the only difference.
  const Report answering = Probe({}, "quiet.test", Answering("127.0.0.1"));
  EXPECT_READY(answering);
  EXPECT_TRUE(answering.replied);

  const Report silent = Probe({false, true}, "quiet.test", Answering("127.0.0.1"));
  EXPECT_READY(silent);
  EXPECT_EQ(silent.lookups, 1);
  EXPECT_EQ(std::string(silent.lastLookup), "quiet.test");
  EXPECT_FALSE(silent.replied);
  EXPECT_EQ(silent.outcome, EchoResult::Failed);
  // The probe waits out its 2.5 s, and no longer than a scheduling delay beyond.
  EXPECT_GE(silent.elapsedMs, 2490);
  EXPECT_LT(silent.elapsedMs, 6000);
}

TEST(EchoInNamespace, EmptyHostProbesTheFirstAddressOfThisMachinesName) {
  // Only 127.0.0.1 is this machine's here, so the address probed shows in the outcome.
  const Namespace ownOnly{true, false};
  const std::string name = ThisMachinesName();
  ASSERT_FALSE(name.empty());

  const Report elsewhere = Probe(ownOnly, "127.0.0.2", Unknown);
  EXPECT_READY(elsewhere);
  EXPECT_FALSE(elsewhere.replied) << "127.0.0.2 must not be this machine's in the namespace";

  struct Case {
    const char* what;
    Resolver answer;
    bool replied;
  };
  const Case cases[] = {
      {"its name gives 127.0.0.1", Answering("127.0.0.1"), true},
      {"its name gives an address that is not this machine's", Answering("127.0.0.2"), false},
      {"its name does not resolve: the loopback address", Unknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Report r = Probe(ownOnly, "", c.answer);
    EXPECT_READY(r);
    EXPECT_EQ(r.lookups, 1);
    EXPECT_EQ(std::string(r.lastLookup), name);
    EXPECT_EQ(r.replied, c.replied);
  }
}

}  // namespace
