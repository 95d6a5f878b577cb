#include "platform/socket.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// A peer that accepts the connection but never reads fills the send buffers; from then on a
// write must run into its time-out instead of blocking the program for good. Both ends are
// checked, since the program connects (control) and accepts (data) its sockets.
TEST(SocketTest, WriteToAPeerThatNeverReadsTimesOut) {
  auto sockets = NewSystemSockets();
  auto listener = sockets->Listen("127.0.0.1", 0);
  auto connected = sockets->Connect("127.0.0.1", listener->Port(), 5000);
  auto accepted = listener->Accept(5000);

  // Far more than any send and receive buffers together can take in.
  const std::string bytes(64 * 1024 * 1024, 'x');
  for (ISocket* writer : {connected.get(), accepted.get()}) {
    try {
      writer->WriteAll(bytes.data(), bytes.size(), 300);
      ADD_FAILURE() << "64 MiB went to a peer that reads nothing";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
