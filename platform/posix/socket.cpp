/*
 * Provides IPv4 TCP connections and listeners whose waits end on readiness, a time-out or a close
 * request. The factory resolves the host, connects and hands the descriptor to a PosixSocket,
 * which owns it. Reading, writing and accepting run in the shared loops ReadWithin, WriteAllWithin
 * and AcceptWithin, which come back to the classes here for single non-blocking tries and for
 * Wait. Failed socket calls are mostly reported as PlatformFailure with a kind derived from the
 * error code; wrong use, such as reading after Close, throws a plain runtime_error.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/deadline.h"
#include "platform/failure.h"
#include "platform/portable/socket_loops.h"
#include "platform/posix/close_signal.h"
#include "platform/posix/unique_fd.h"

namespace {

// Codes not listed, such as EHOSTUNREACH, become the general kNetwork; SystemError still passes on
// the number itself.
FailureKind KindOf(int error) {
  switch (error) {
    case ECONNREFUSED:
      return FailureKind::kConnectionRefused;
    case ETIMEDOUT:
      return FailureKind::kTimedOut;
    case EPIPE:
    case ECONNRESET:
      return FailureKind::kConnectionClosed;
    default:
      return FailureKind::kNetwork;
  }
}

// The code is a parameter because it isn't always errno: a failed connection attempt reports its
// own through SO_ERROR.
PlatformFailure SystemError(const std::string& what, int error) {
  return PlatformFailure(KindOf(error), what, error, std::strerror(error));
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Every wait of the sockets: the descriptor or the close request, within the time left.
WaitOutcome WaitFor(int fd, Direction direction, int timeoutMs) {
  return WaitForFdOrClose(fd, direction == Direction::Read ? POLLIN : POLLOUT, timeoutMs);
}

class PosixSocket : public ISocket {
 public:
  explicit PosixSocket(UniqueFd fd) : fd_(std::move(fd)) {}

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
    for (;;) {
      // MSG_DONTWAIT is needed because accepted sockets are in blocking mode: accept4 is not given
      // SOCK_NONBLOCK.
      const ssize_t n = recv(fd_.get(), buffer, size, MSG_DONTWAIT);
      // Zero bytes is Done too: for a non-empty buffer it means the peer has finished sending.
      if (n >= 0) {
        received = static_cast<size_t>(n);
        return IoStep::Done;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStep::WouldBlock;
      throw SystemError("Socket error on read", errno);
    }
  }
  IoStep TrySend(const char* data, size_t size, size_t& sent) {
    // Never blocking: a peer that stops reading must run into the time-out, not hang us.
    const ssize_t n = send(fd_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The kernel may take fewer bytes than offered, so sent carries the real count. MSG_NOSIGNAL
    // turns a write to a closed connection into EPIPE, reported as kConnectionClosed, where
    // SIGPIPE would by default end the program.
    if (n >= 0) {
      sent = static_cast<size_t>(n);
      return IoStep::Done;
    }
    // An interrupted send took nothing, so it is answered like a full buffer and the same bytes
    // can be offered again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return IoStep::WouldBlock;
    throw SystemError("Socket error on write", errno);
  }
  WaitOutcome Wait(Direction direction, int timeoutMs) {
    return WaitFor(fd_.get(), direction, timeoutMs);
  }

  void ShutdownSend() override {
    Check();
    if (shutdown(fd_.get(), SHUT_WR) != 0) throw SystemError("shutdown", errno);
  }

  std::string LocalAddress() const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (!fd_ || getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("The local address of the connection is unknown.");
    return Dotted(address.sin_addr);
  }

  std::string PeerAddress() const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (!fd_ || getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("The peer address of the connection is unknown.");
    return Dotted(address.sin_addr);
  }

  void Close() override { fd_.reset(); }

  bool IsOpen() const override { return static_cast<bool>(fd_); }

 private:
  void Check() const {
    if (!fd_) throw std::runtime_error("Not connected.");
  }
  UniqueFd fd_;
};

class PosixListener : public IListener {
 public:
  PosixListener(UniqueFd fd, int port) : fd_(std::move(fd)), port_(port) {}

  int Port() const override { return port_; }

  std::unique_ptr<ISocket> Accept(int timeoutMs) override {
    if (!fd_) throw std::runtime_error("Not listening.");
    UniqueFd accepted;
    // The callback returns true with a connection in hand and false when there is none yet. The
    // listener is non-blocking, so a client that gives up between the wake-up and accept4 leads to
    // EAGAIN or ECONNABORTED and cannot hold the call beyond its time-out.
    AcceptWithin(*this, timeoutMs, [&] {
      for (;;) {
        accepted = UniqueFd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return false;
        throw SystemError("accept", errno);
      }
    });
    return std::make_unique<PosixSocket>(std::move(accepted));
  }

  WaitOutcome Wait(Direction direction, int timeoutMs) {
    return WaitFor(fd_.get(), direction, timeoutMs);
  }

  void Close() override { fd_.reset(); }

 private:
  UniqueFd fd_;
  int port_;
};

bool SystemResolve(const std::string& host, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, each address could come back once per type. The first address is taken
  // and stays in network byte order.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

// Takes just the full four-part form; "10.1" fails here, and Resolve treats it as a host name.
bool ParseDotted(const std::string& text, in_addr& address) {
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

class PosixSockets : public ISocketFactory {
 public:
  explicit PosixSockets(HostResolver resolver)
      : resolver_(resolver ? std::move(resolver) : HostResolver(SystemResolve)) {}

  std::unique_ptr<ISocket> Connect(const std::string& host, int port, int timeoutMs) override {
    return ConnectFrom({}, host, port, timeoutMs);
  }

  std::unique_ptr<ISocket> ConnectFrom(const std::string& localAddress, const std::string& host,
                                       int port, int timeoutMs) override {
    // Checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (port <= 0 || port > 65535) throw std::runtime_error("Invalid port.");
    if (CloseRequested()) throw ClosedError();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr = Resolve(host);

    // Owned from here on, so a throw below closes the descriptor.
    UniqueFd owned(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!owned) throw SystemError("socket", errno);
    const int fd = owned.get();
    if (!localAddress.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (!ParseDotted(localAddress, local.sin_addr))
        throw std::runtime_error("Invalid local address: " + localAddress);
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw SystemError("Cannot bind to " + localAddress, errno);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // EINPROGRESS is the normal start on a non-blocking socket. timeoutMs bounds this wait
      // alone; the name lookup isn't given it.
      if (errno != EINPROGRESS) throw SystemError("Cannot connect to " + host, errno);
      RequireReady(WaitFor(fd, Direction::Write, timeoutMs),
                   "Timed out connecting to " + host + ".");
      // Writable means the attempt is over, not that it succeeded: a refusal wakes the wait as
      // well, and SO_ERROR tells which it was.
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) throw SystemError("Cannot connect to " + host, error);
    }
    // Replies and commands are short lines: send them at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::make_unique<PosixSocket>(std::move(owned));
  }

  std::unique_ptr<IListener> Listen(const std::string& localAddress, int port) override {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!ParseDotted(localAddress, address.sin_addr))
      throw std::runtime_error("Invalid local address: " + localAddress);

    UniqueFd owned(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!owned) throw SystemError("socket", errno);
    const int fd = owned.get();
    // A fixed port must be bindable again while old connections linger in TIME_WAIT; with port 0
    // the kernel picks a free one.
    if (port != 0) {
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
      throw SystemError("Cannot listen on " + localAddress, errno);
    socklen_t length = sizeof address;
    // Reads back the port really bound, which matters when 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return std::make_unique<PosixListener>(std::move(owned), ntohs(address.sin_port));
  }

 private:
  // Addresses in dotted form need no name service; names go through the bounded lookup.
  in_addr Resolve(const std::string& host) const {
    in_addr address{};
    if (ParseDotted(host, address)) return address;
    // The resolver has to give network byte order, as SystemResolve does, since the value is
    // stored unchanged.
    address.s_addr = LookUpForConnect(resolver_, host);
    return address;
  }

  HostResolver resolver_;
};

}  // namespace

// An empty resolver selects SystemResolve.
std::unique_ptr<ISocketFactory> NewSystemSockets(HostResolver resolver) {
  return std::make_unique<PosixSockets>(std::move(resolver));
}
