// Gives up on lookups that never come back, through the probe, the socket connect and directly,
// then ends: the test that starts it sees whether the program can still exit. Writes the file
// named by its argument once every lookup has been given up on as it should.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/host_lookup.h"
#include "platform/icmp_echo.h"
#include "platform/socket.h"

namespace {

// A name service that has stopped answering.
bool NeverAnswers(const std::string&, uint32_t&) {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Should the lookups' threads keep the program from ending, it still ends here, long after
  // the test has given up on it: no run leaves it behind.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(45));
    std::_Exit(3);
  }).detach();
  uint32_t address = 0;
  const bool direct =
      LookUpWithin(NeverAnswers, "slow.test", 100, address) == LookupOutcome::TimedOut;
  const bool probe =
      MakeSystemIcmpEcho(NeverAnswers)->Echo("slow.test", 100) != EchoResult::Replied;
  bool connect = false;
  try {
    NewSystemSockets(NeverAnswers)->Connect("slow.test", 21, 100);
  } catch (const std::exception&) {
    connect = true;
  }
  if (direct && probe && connect) std::ofstream(argv[1]) << "gave up\n";
  return 0;
}
