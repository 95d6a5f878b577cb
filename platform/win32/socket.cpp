#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "platform/failure.h"
#include "platform/portable/socket_loops.h"
#include "platform/win32/close_signal.h"
#include "platform/win32/unique_handle.h"

namespace {

FailureKind KindOf(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return FailureKind::kConnectionRefused;
    case WSAETIMEDOUT:
      return FailureKind::kTimedOut;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return FailureKind::kConnectionClosed;
    default:
      return FailureKind::kNetwork;
  }
}

PlatformFailure SocketError(const std::string& what, int error) {
  return PlatformFailure(KindOf(error), what + " (Winsock error " + std::to_string(error) + ")",
                         error, SystemErrorText(error));
}

std::string Dotted(const in_addr& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// A socket's network events signal an event object of its own, which the waits take together
// with the close request and the window's messages. Once a call has failed with WSAEWOULDBLOCK,
// Winsock records the next event of its kind again, so trying the call first and waiting only
// after it would block never misses one.
class SocketEvents {
 public:
  SocketEvents(SOCKET s, long events) : event_(WSACreateEvent()) {
    if (!event_) throw SocketError("WSACreateEvent", WSAGetLastError());
    // Also makes the socket non-blocking, for good.
    if (WSAEventSelect(s, event_.get(), events) != 0) {
      const int error = WSAGetLastError();
      throw SocketError("WSAEventSelect", error);
    }
  }

  // Waits for the socket's next event; once it is ready, error holds the failure Winsock
  // recorded for a connect (0 for none).
  WaitOutcome Wait(SOCKET s, int timeoutMs, int* connectError = nullptr) {
    const WaitOutcome outcome = WaitForHandleOrClose(event_.get(), timeoutMs);
    if (outcome != WaitOutcome::Ready) return outcome;
    WSANETWORKEVENTS happened{};
    // Resets the event object; what happened is found by the call that follows.
    if (WSAEnumNetworkEvents(s, event_.get(), &happened) == 0 && connectError &&
        (happened.lNetworkEvents & FD_CONNECT))
      *connectError = happened.iErrorCode[FD_CONNECT_BIT];
    return outcome;
  }

 private:
  UniqueKernelHandle event_;
};

int Chunk(size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<int>(size); }

class WinSocket : public ISocket {
 public:
  explicit WinSocket(UniqueSocket s)
      : s_(std::move(s)), events_(s_.get(), FD_READ | FD_WRITE | FD_CLOSE) {}

  size_t Read(char* buffer, size_t size, int timeoutMs) override {
    Check();
    return ReadWithin(*this, buffer, size, timeoutMs);
  }

  void WriteAll(const char* data, size_t size, int timeoutMs) override {
    Check();
    WriteAllWithin(*this, data, size, timeoutMs);
  }

  // The native steps of socket_loops.h; never blocking.
  IoStep TryRecv(char* buffer, size_t size, size_t& received) {
    const int n = recv(s_.get(), buffer, Chunk(size), 0);
    if (n >= 0) {
      received = static_cast<size_t>(n);
      return IoStep::Done;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return IoStep::WouldBlock;
    throw SocketError("Socket error on read", error);
  }
  IoStep TrySend(const char* data, size_t size, size_t& sent) {
    const int n = send(s_.get(), data, Chunk(size), 0);
    if (n != SOCKET_ERROR) {
      sent = static_cast<size_t>(n);
      return IoStep::Done;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return IoStep::WouldBlock;
    throw SocketError("Socket error on write", error);
  }
  WaitOutcome Wait(Direction, int timeoutMs) { return events_.Wait(s_.get(), timeoutMs); }

  void ShutdownSend() override {
    Check();
    if (shutdown(s_.get(), SD_SEND) != 0) throw SocketError("shutdown", WSAGetLastError());
  }

  std::string LocalAddress() const override {
    sockaddr_in address{};
    int length = sizeof address;
    if (!s_ || getsockname(s_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("The local address of the connection is unknown.");
    return Dotted(address.sin_addr);
  }

  std::string PeerAddress() const override {
    sockaddr_in address{};
    int length = sizeof address;
    if (!s_ || getpeername(s_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("The peer address of the connection is unknown.");
    return Dotted(address.sin_addr);
  }

  void Close() override { s_.reset(); }

  bool IsOpen() const override { return static_cast<bool>(s_); }

 private:
  void Check() const {
    if (!s_) throw std::runtime_error("Not connected.");
  }
  UniqueSocket s_;
  SocketEvents events_;
};

class WinListener : public IListener {
 public:
  WinListener(UniqueSocket s, int port)
      : s_(std::move(s)), events_(s_.get(), FD_ACCEPT), port_(port) {}

  int Port() const override { return port_; }

  std::unique_ptr<ISocket> Accept(int timeoutMs) override {
    if (!s_) throw std::runtime_error("Not listening.");
    UniqueSocket accepted;
    AcceptWithin(*this, timeoutMs, [&] {
      accepted = UniqueSocket(accept(s_.get(), nullptr, nullptr));
      if (accepted) return true;
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNRESET) return false;
      throw SocketError("accept", error);
    });
    // It carries the listener's event selection: the connection's own replaces it.
    return std::make_unique<WinSocket>(std::move(accepted));
  }

  WaitOutcome Wait(Direction, int timeoutMs) { return events_.Wait(s_.get(), timeoutMs); }

  void Close() override { s_.reset(); }

 private:
  UniqueSocket s_;
  SocketEvents events_;
  int port_;
};

// Runs on a lookup thread of its own; the factory's Winsock use may have ended meanwhile, so it
// holds one of its own.
bool SystemResolve(const std::string& host, uint32_t& address) {
  const WinsockUse winsock(MAKEWORD(2, 2));
  if (!winsock) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const bool ok = getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr;
  if (ok) {
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
  }
  return ok;
}

bool ParseDotted(const std::string& text, in_addr& address) {
  address.s_addr = inet_addr(text.c_str());
  return address.s_addr != INADDR_NONE || text == "255.255.255.255";
}

class WinSockets : public ISocketFactory {
 public:
  explicit WinSockets(HostResolver resolver)
      : resolver_(resolver ? std::move(resolver) : HostResolver(SystemResolve)) {
    if (!winsock_) throw SocketError("WSAStartup", winsock_.error());
  }

  std::unique_ptr<ISocket> Connect(const std::string& host, int port, int timeoutMs) override {
    return ConnectFrom({}, host, port, timeoutMs);
  }

  std::unique_ptr<ISocket> ConnectFrom(const std::string& localAddress, const std::string& host,
                                       int port, int timeoutMs) override {
    if (port <= 0 || port > 65535) throw std::runtime_error("Invalid port.");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr = Resolve(host);

    UniqueSocket owned(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!owned) throw SocketError("socket", WSAGetLastError());
    const SOCKET s = owned.get();
    if (!localAddress.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (!ParseDotted(localAddress, local.sin_addr))
        throw std::runtime_error("Invalid local address: " + localAddress);
      if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw SocketError("Cannot bind to " + localAddress, WSAGetLastError());
    }
    if (CloseRequested()) throw ClosedError();
    SocketEvents events(s, FD_CONNECT);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) throw SocketError("Cannot connect to " + host, error);
      int failure = 0;
      RequireReady(events.Wait(s, timeoutMs, &failure), "Timed out connecting to " + host + ".");
      if (failure == 0) {
        int length = sizeof failure;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length);
      }
      if (failure != 0) throw SocketError("Cannot connect to " + host, failure);
    }
    // The socket stays non-blocking: every read and write waits through its event with its
    // time-out, so a peer that stops reading or writing can never hang the program.
    // Replies and commands are short lines: send them at once.
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return std::make_unique<WinSocket>(std::move(owned));
  }

  std::unique_ptr<IListener> Listen(const std::string& localAddress, int port) override {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    if (!ParseDotted(localAddress, address.sin_addr))
      throw std::runtime_error("Invalid local address: " + localAddress);

    UniqueSocket owned(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!owned) throw SocketError("socket", WSAGetLastError());
    const SOCKET s = owned.get();
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0) {
      // Asked before anything else can touch the thread's error code.
      const int error = WSAGetLastError();
      throw SocketError("Cannot listen on " + localAddress, error);
    }
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return std::make_unique<WinListener>(std::move(owned), ntohs(address.sin_port));
  }

 private:
  // Addresses in dotted form need no name service; names go through the bounded lookup.
  in_addr Resolve(const std::string& host) const {
    in_addr address{};
    if (!host.empty() && ParseDotted(host, address)) return address;
    address.s_addr = LookUpForConnect(resolver_, host);
    return address;
  }

  // Declared first: the network library is in use before anything else of the factory exists
  // and until all of it has gone.
  WinsockUse winsock_{MAKEWORD(2, 2)};
  HostResolver resolver_;
};

}  // namespace

// Winsock stays initialised while the factory lives (the program keeps one for its whole run).
std::unique_ptr<ISocketFactory> NewSystemSockets(HostResolver resolver) {
  return std::make_unique<WinSockets>(std::move(resolver));
}
