#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "platform/failure.h"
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

PlatformFailure TimedOut(const std::string& what) {
  return PlatformFailure(FailureKind::kTimedOut, what);
}

std::string Dotted(const in_addr& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

enum class Ready { Read, Write };

// Waits until the socket is ready, at most timeoutMs. Returns false on a time-out. A connect in
// progress reports its failure as an exception event: that counts as ready, and the caller
// reads the error.
bool WaitFor(SOCKET s, Ready what, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval wait;
  wait.tv_sec = timeoutMs / 1000;
  wait.tv_usec = (timeoutMs % 1000) * 1000;
  const int n = what == Ready::Read ? select(0, &set, nullptr, &failed, &wait)
                                    : select(0, nullptr, &set, &failed, &wait);
  if (n == SOCKET_ERROR) throw SocketError("select", WSAGetLastError());
  return n > 0;
}

void SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
}

int Chunk(size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<int>(size); }

class WinSocket : public ISocket {
 public:
  explicit WinSocket(UniqueSocket s) : s_(std::move(s)) {}

  size_t Read(char* buffer, size_t size, int timeoutMs) override {
    Check();
    for (;;) {
      if (!WaitFor(s_.get(), Ready::Read, timeoutMs)) throw TimedOut("Read timed out.");
      const int n = recv(s_.get(), buffer, Chunk(size), 0);
      if (n >= 0) return static_cast<size_t>(n);
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
      throw SocketError("Socket error on read", error);
    }
  }

  void WriteAll(const char* data, size_t size, int timeoutMs) override {
    Check();
    while (size > 0) {
      if (!WaitFor(s_.get(), Ready::Write, timeoutMs)) throw TimedOut("Write timed out.");
      const int n = send(s_.get(), data, Chunk(size), 0);
      if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
        throw SocketError("Socket error on write", error);
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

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
};

class WinListener : public IListener {
 public:
  WinListener(UniqueSocket s, int port) : s_(std::move(s)), port_(port) {}

  int Port() const override { return port_; }

  std::unique_ptr<ISocket> Accept(int timeoutMs) override {
    if (!s_) throw std::runtime_error("Not listening.");
    if (!WaitFor(s_.get(), Ready::Read, timeoutMs))
      throw TimedOut("Timed out waiting for the data connection.");
    UniqueSocket accepted(accept(s_.get(), nullptr, nullptr));
    if (!accepted) throw SocketError("accept", WSAGetLastError());
    SetBlocking(accepted.get(), false);
    return std::make_unique<WinSocket>(std::move(accepted));
  }

  void Close() override { s_.reset(); }

 private:
  UniqueSocket s_;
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
    SetBlocking(s, false);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) throw SocketError("Cannot connect to " + host, error);
      if (!WaitFor(s, Ready::Write, timeoutMs))
        throw TimedOut("Timed out connecting to " + host + ".");
      int failure = 0;
      int length = sizeof failure;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length);
      if (failure != 0) throw SocketError("Cannot connect to " + host, failure);
    }
    // The socket stays non-blocking: every read and write waits through select with its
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
