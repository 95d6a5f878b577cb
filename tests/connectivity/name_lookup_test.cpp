// Host-name lookups bounded in time, for the probe and the FTP connect. No name ever goes to a
// name service: the lookups are injected, and the one system lookup asked for is "localhost".

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host_lookup.h"
#include "platform/icmp_echo.h"
#include "platform/socket.h"
#include "tests/fakes/temp_dir.h"
#include "tests/loading/system_runner.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

// How long a test waits for something that happens at once on an idle machine: it ends the wait
// as soon as it happens, so only a fault, never a loaded machine, runs it out.
constexpr int kPatientMs = 60000;

// A lookup that hangs until released. Shared, since the abandoned thread outlives the test.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int asked = 0;

  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Whether n lookups have reached the resolver: a lookup's thread may start well after the
  // caller has given up on it.
  bool Reached(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kPatientMs),
                            [&] { return asked >= n; });
  }
  int Asked() {
    std::lock_guard<std::mutex> lock(mutex);
    return asked;
  }
};

HostResolver Hanging(std::shared_ptr<Gate> gate) {
  return [gate](const std::string&, uint32_t& address) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ++gate->asked;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
    address = kLoopback;
    return true;
  };
}

// Runs call on a thread of its own and waits for it at most kPatientMs. A call still running
// then waits for the hanging lookup after all: the gate is opened so that it comes back, and
// the test fails instead of hanging. True when the call came back by itself.
bool ComesBackWhileHanging(Gate& gate, const std::function<void()>& call) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread worker([&] {
    call();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_all();
  });
  bool inTime = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    inTime = ended.wait_for(lock, std::chrono::milliseconds(kPatientMs), [&] { return done; });
  }
  if (!inTime) gate.Open();
  worker.join();
  return inTime;
}

bool Local(const std::string& host, uint32_t& address) {
  if (host != "ftp.test") return false;
  address = kLoopback;
  return true;
}

// Waits (up to a minute) until no abandoned lookup blocks new ones, as after the released ones
// of an earlier test in the same process have come back.
bool LookupsStartAgain() {
  uint32_t address = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
  while (std::chrono::steady_clock::now() < end) {
    if (LookUpWithin(Local, "ftp.test", kPatientMs, address) == LookupOutcome::Found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(NameLookup, AnswerInTimeIsTakenAndNoAnswerFails) {
  uint32_t address = 0;
  // The wait ends when the answer comes; its length only bounds a lookup thread that is slow
  // to start on a loaded machine.
  EXPECT_EQ(LookUpWithin(Local, "ftp.test", kPatientMs, address), LookupOutcome::Found);
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(LookUpWithin(Local, "other.test", kPatientMs, address), LookupOutcome::NotFound);
  EXPECT_EQ(LookUpWithin(
                [](const std::string&, uint32_t&) -> bool { throw std::runtime_error("broken"); },
                "x.test", kPatientMs, address),
            LookupOutcome::NotFound);
}

TEST(NameLookup, HangingLookupFailsTheProbeAndTheConnect) {
  auto gate = std::make_shared<Gate>();
  // The probe: a failed probe like a name that does not resolve.
  EchoResult echo = EchoResult::Replied;
  EXPECT_TRUE(ComesBackWhileHanging(
      *gate, [&] { echo = MakeSystemIcmpEcho(Hanging(gate))->Echo("slow.test", 500); }));
  EXPECT_NE(echo, EchoResult::Replied);
  // The connect: an error that says what happened.
  std::string error = "connected through a lookup that never answered";
  EXPECT_TRUE(ComesBackWhileHanging(*gate, [&] {
    try {
      NewSystemSockets(Hanging(gate))->Connect("slow.test", 21, 2000);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }));
  EXPECT_EQ(error, "Host lookup timed out: slow.test");
  EXPECT_TRUE(gate->Reached(1));
  gate->Open();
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
  // Each bounded by the test as well: a lookup that waited for the resolver would hang it.
  const auto hanging = [&] {
    LookupOutcome outcome = LookupOutcome::Found;
    EXPECT_TRUE(ComesBackWhileHanging(
        *gate, [&] { outcome = LookUpWithin(Hanging(gate), "slow.test", 20, address); }));
    return outcome;
  };
  for (int i = 0; i < kMaxAbandonedLookups; ++i) EXPECT_EQ(hanging(), LookupOutcome::TimedOut);
  // With the name service hanging this often, a further lookup is not even started...
  EXPECT_EQ(hanging(), LookupOutcome::TimedOut);
  EXPECT_EQ(LookUpWithin(Local, "ftp.test", kPatientMs, address), LookupOutcome::TimedOut);
  EXPECT_TRUE(gate->Reached(kMaxAbandonedLookups));
  EXPECT_EQ(gate->Asked(), kMaxAbandonedLookups);
  // ...until the hanging ones come back.
  gate->Open();
  EXPECT_TRUE(LookupsStartAgain());
}

// Lookup threads left running must not keep the program from ending. (A child that does not
// end by itself ends itself after 45 s, so that none is ever left behind.)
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
