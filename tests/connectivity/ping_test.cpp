// Ping through the operating system's ICMP echo. Only the loopback address is ever probed.

#include <gtest/gtest.h>

#include "connectivity/ping.h"

namespace {

TEST(Ping, LoopbackAnswers) {
  auto icmp = MakeSystemIcmpEcho();
  EchoResult outcome = EchoResult::Failed;
  const bool replied = Ping(*icmp, "127.0.0.1", outcome);
  if (outcome == EchoResult::NoPermission)
    GTEST_SKIP() << "no ICMP socket permitted here (see README: net.ipv4.ping_group_range)";
  EXPECT_TRUE(replied);
  EXPECT_EQ(outcome, EchoResult::Replied);
  // Nothing is kept between probes: a second one works the same.
  EXPECT_TRUE(Ping(*icmp, "127.0.0.1"));
}

TEST(Ping, NameThatCannotResolveFails) {
  // An empty label cannot be put into a query, so no name server is ever asked.
  auto icmp = MakeSystemIcmpEcho();
  EchoResult outcome = EchoResult::Replied;
  EXPECT_FALSE(Ping(*icmp, "no-such-host..invalid", outcome));
  EXPECT_NE(outcome, EchoResult::Replied);
}

}  // namespace
