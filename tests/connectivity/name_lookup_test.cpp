// Host-name lookups bounded in time, for the probe and the FTP connect. No name ever goes to a
// name service: the lookups are injected, and the one system lookup asked for is "localhost".

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/host_lookup.h"
#include "platform/icmp_echo.h"
#include "platform/socket.h"
#include "tests/fakes/temp_dir.h"
#include "tests/loading/system_runner.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

// A lookup that hangs until released. Shared, since the abandoned thread outlives the test.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> asked{0};
};

HostResolver Hanging(std::shared_ptr<Gate> gate) {
  return [gate](const std::string&, uint32_t& address) {
    ++gate->asked;
    while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    address = kLoopback;
    return true;
  };
}

bool Local(const std::string& host, uint32_t& address) {
  if (host != "ftp.test") return false;
  address = kLoopback;
  return true;
}

// Waits (up to 5 s) until no abandoned lookup blocks new ones, as after the released ones of
// an earlier test in the same process have come back.
bool LookupsStartAgain() {
  uint32_t address = 0;
  for (int i = 0; i < 500; ++i) {
    if (LookUpWithin(Local, "ftp.test", 2000, address) == LookupOutcome::Found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(NameLookup, AnswerInTimeIsTakenAndNoAnswerFails) {
  uint32_t address = 0;
  EXPECT_EQ(LookUpWithin(Local, "ftp.test", 2000, address), LookupOutcome::Found);
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(LookUpWithin(Local, "other.test", 2000, address), LookupOutcome::NotFound);
  EXPECT_EQ(LookUpWithin(
                [](const std::string&, uint32_t&) -> bool { throw std::runtime_error("broken"); },
                "x.test", 2000, address),
            LookupOutcome::NotFound);
}

TEST(NameLookup, HangingLookupFailsTheProbeAndTheConnect) {
  auto gate = std::make_shared<Gate>();
  // The probe: a failed probe like a name that does not resolve.
  EXPECT_NE(MakeSystemIcmpEcho(Hanging(gate))->Echo("slow.test", 500), EchoResult::Replied);
  // The connect: an error that says what happened.
  auto sockets = NewSystemSockets(Hanging(gate));
  try {
    sockets->Connect("slow.test", 21, 2000);
    ADD_FAILURE() << "connected through a lookup that never answered";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Host lookup timed out: slow.test");
  }
  EXPECT_GE(gate->asked.load(), 1);
  gate->open = true;
}

TEST(NameLookup, ConnectGoesThroughTheGivenLookup) {
  auto sockets = NewSystemSockets(Local);
  auto listener = sockets->Listen("127.0.0.1", 0);
  auto connected = sockets->Connect("ftp.test", listener->Port(), 5000);
  EXPECT_EQ(connected->PeerAddress(), "127.0.0.1");
  EXPECT_THROW(sockets->Connect("other.test", listener->Port(), 5000), std::runtime_error);
  // The system's own lookup still answers for a name this machine knows by itself.
  auto system = NewSystemSockets();
  EXPECT_EQ(system->Connect("localhost", listener->Port(), 5000)->PeerAddress(), "127.0.0.1");
}

TEST(NameLookup, AbandonedLookupsArePiledUpOnlySoFar) {
  ASSERT_TRUE(LookupsStartAgain());
  auto gate = std::make_shared<Gate>();
  uint32_t address = 0;
  for (int i = 0; i < kMaxAbandonedLookups; ++i)
    EXPECT_EQ(LookUpWithin(Hanging(gate), "slow.test", 20, address), LookupOutcome::TimedOut);
  // With the name service hanging this often, a further lookup is not even started...
  EXPECT_EQ(LookUpWithin(Hanging(gate), "slow.test", 20, address), LookupOutcome::TimedOut);
  EXPECT_EQ(LookUpWithin(Local, "ftp.test", 2000, address), LookupOutcome::TimedOut);
  EXPECT_EQ(gate->asked.load(), kMaxAbandonedLookups);
  // ...until the hanging ones come back.
  gate->open = true;
  EXPECT_TRUE(LookupsStartAgain());
}

// Lookup threads left running must not keep the program from ending.
TEST(NameLookup, ProgramWithAbandonedLookupsStillExits) {
  TempDir dir;
  const std::string marker = dir.File("gave-up");
  auto runner = NewSystemRunner();
  auto child = runner->Start(EA_ABANDONED_LOOKUP_CHILD, {marker});
  // Far longer than the child needs, far shorter than its lookups would take.
  bool active = true;
  for (int i = 0; i < 600 && active; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    active = child->StillActive();
  }
  EXPECT_FALSE(active) << "the program is still running after 30 s";
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
