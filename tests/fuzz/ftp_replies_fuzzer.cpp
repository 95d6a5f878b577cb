// The FTP client against a server whose every reply comes from the fuzz input: a login, the
// size and date queries and a transfer may fail, but never hang, crash, raise anything but
// std::runtime_error, or take in the server's bytes without bound.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/datetime.h"
#include "platform/portable/ftp_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Far more than the longest reply the client may take in times the replies of one session: a
// client still reading past this has no bound.
constexpr size_t kServedLimit = 32 * kMaxReplyBytes;

struct Script {
  std::string replies;  // the control connection's bytes
  std::string loop;     // then these, again and again, while "endless" is set
  std::string data;     // the data connection's bytes
  size_t chunk = 1;     // bytes per read, at most
  // A server that never stops talking. (A data connection that never ends is a download
  // without end, which the transfer's own limits must handle: not looked at here.)
  bool endless = false;
  bool failAtEnd = false;  // the end of the bytes is a broken connection, not a close
  size_t served = 0;       // over all connections of the session
  int connections = 0;     // made by the client: the control connection, then passive data
};

class ScriptedSocket : public ISocket {
 public:
  ScriptedSocket(Script& script, const std::string& bytes, bool control)
      : script_(script),
        bytes_(bytes),
        endless_(control && script.endless && !script.loop.empty()) {}

  size_t Read(char* buffer, size_t size, int timeoutMs) override {
    FUZZ_CHECK(timeoutMs > 0);  // no wait without a bound
    FUZZ_CHECK(open_);
    size_t n = 0;
    if (pos_ < bytes_.size()) {
      n = std::min({size, script_.chunk, bytes_.size() - pos_});
      std::copy_n(bytes_.data() + pos_, n, buffer);
      pos_ += n;
    } else if (endless_) {
      // The repeated part comes in full buffers: a flood arrives fast, so finding where the
      // client stops costs the run little.
      const std::string& loop = script_.loop;
      for (; n < size; ++n) buffer[n] = loop[(loopPos_ + n) % loop.size()];
      loopPos_ = (loopPos_ + n) % loop.size();
    } else if (script_.failAtEnd) {
      throw std::runtime_error("Connection reset.");
    }
    script_.served += n;
    FUZZ_CHECK(script_.served < kServedLimit);
    return n;
  }
  void WriteAll(const char* data, size_t size, int timeoutMs) override {
    FUZZ_CHECK(timeoutMs > 0);
    FUZZ_CHECK(open_);
    // One command per line: an argument never carries a line break of its own.
    FUZZ_CHECK(size >= 2 && std::string(data, size).find('\n') == size - 1);
  }
  void ShutdownSend() override {}
  std::string LocalAddress() const override { return "127.0.0.1"; }
  std::string PeerAddress() const override { return "127.0.0.2"; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

 private:
  Script& script_;
  std::string bytes_;
  bool endless_;
  size_t pos_ = 0;
  size_t loopPos_ = 0;
  bool open_ = true;
};

class ScriptedListener : public IListener {
 public:
  explicit ScriptedListener(Script& script) : script_(script) {}
  int Port() const override { return 50000; }
  std::unique_ptr<ISocket> Accept(int timeoutMs) override {
    FUZZ_CHECK(timeoutMs > 0);
    return std::make_unique<ScriptedSocket>(script_, script_.data, false);
  }
  void Close() override {}

 private:
  Script& script_;
};

class ScriptedSockets : public ISocketFactory {
 public:
  explicit ScriptedSockets(Script& script) : script_(script) {}
  std::unique_ptr<ISocket> Connect(const std::string& host, int port, int timeoutMs) override {
    FUZZ_CHECK(timeoutMs > 0);
    FUZZ_CHECK(port >= 1 && port <= 65535);
    if (script_.connections++ == 0) {
      FUZZ_CHECK(host == "server" && port == 21);
      return std::make_unique<ScriptedSocket>(script_, script_.replies, true);
    }
    // A passive data connection goes to the server itself, never to the address of the reply.
    FUZZ_CHECK(host == "127.0.0.2");
    return std::make_unique<ScriptedSocket>(script_, script_.data, false);
  }
  std::unique_ptr<ISocket> ConnectFrom(const std::string&, const std::string&, int, int) override {
    throw std::runtime_error("The client only ever connects to its server.");
  }
  std::unique_ptr<IListener> Listen(const std::string&, int) override {
    return std::make_unique<ScriptedListener>(script_);
  }

 private:
  Script& script_;
};

// Only std::runtime_error is an expected outcome; anything else escapes and ends the run.
template <typename Operation>
bool Try(Operation operation) {
  try {
    operation();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets how the server behaves and whether the client is passive; then come
  // the data connection's bytes, the control connection's repeated part, and the control
  // connection's bytes served first.
  const uint8_t mode = data[0];
  FuzzedDataProvider in(data + 1, size - 1);
  Script script;
  script.endless = (mode & 1) != 0;
  script.failAtEnd = (mode & 2) != 0;
  const bool retrieve = (mode & 4) != 0;
  FtpSessionOptions options;
  options.passive = (mode & 8) != 0;
  script.chunk = (mode >> 4) == 0 ? 4096 : (mode >> 4);
  script.data = in.ConsumeRandomLengthString(256);
  script.loop = in.ConsumeRandomLengthString(64);
  script.replies = in.ConsumeRemainingBytesAsString();

  ScriptedSockets sockets(script);
  FtpClient client(sockets);
  client.SetBlockSize(64);
  const bool loggedIn =
      Try([&] { client.ConnectAndLogin("server", 21, "user", "secret", options); });
  // Logged in exactly when the login returned; a failed one leaves no connection open.
  FUZZ_CHECK(client.IsConnected() == loggedIn);
  FUZZ_CHECK(client.LastReplyText().size() <= 2 * kMaxReplyBytes);

  if (loggedIn) {
    int64_t remoteSize = -1;
    if (Try([&] { remoteSize = client.QueryRemoteSize("/out/package.zip"); }))
      FUZZ_CHECK(remoteSize >= -1);
    TDateTime remoteDate = 0;
    if (Try([&] { remoteDate = client.QueryRemoteDate("/out/package.zip"); })) {
      // A date the client accepted can be written as date-time text, or raises the documented
      // error for a moment beyond the years 1 to 9999 after the shift to local time.
      try {
        DateTimeToText(remoteDate, RegionalForms{});
      } catch (const std::invalid_argument&) {
      }
    }
    if (retrieve) {
      const std::string local = fuzz::ScratchFolder() + "/package.zip";
      Try([&] { client.RetrieveFile("/out/package.zip", local, remoteSize, 0); });
    }
    FUZZ_CHECK(client.LastReplyText().size() <= 2 * kMaxReplyBytes);
  }
  client.QuitAndClose();
  FUZZ_CHECK(!client.IsConnected());
  return 0;
}
