#pragma once
// TCP over IPv4, the little of it the FTP client needs. Every wait is bounded by the caller's
// time-out, so a silent or vanished peer can never hang the program. Failures and time-outs
// raise std::runtime_error; a connection that failed stays usable only for Close().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_lookup.h"

class ISocket {
 public:
  virtual ~ISocket() = default;

  // Waits at most timeoutMs for data, then reads what has arrived, up to size bytes.
  // Returns 0 once the peer has closed its side; raises on a time-out or a broken connection.
  virtual size_t Read(char* buffer, size_t size, int timeoutMs) = 0;
  // Sends every byte; raises when the peer accepts nothing for timeoutMs or the connection
  // breaks.
  virtual void WriteAll(const char* data, size_t size, int timeoutMs) = 0;
  // Ends the sending direction only: the peer reads the end of the data, reading goes on.
  virtual void ShutdownSend() = 0;
  // The local IPv4 address of the connection, dotted ("127.0.0.1").
  virtual std::string LocalAddress() const = 0;
  // The peer's IPv4 address, dotted.
  virtual std::string PeerAddress() const = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

class IListener {
 public:
  virtual ~IListener() = default;
  // The port the listener was given (the system picks one when 0 was asked for).
  virtual int Port() const = 0;
  // Waits at most timeoutMs for one incoming connection; raises on a time-out.
  virtual std::unique_ptr<ISocket> Accept(int timeoutMs) = 0;
  virtual void Close() = 0;
};

class ISocketFactory {
 public:
  virtual ~ISocketFactory() = default;
  // Resolves host to its first IPv4 address (the lookup bounded by kHostLookupTimeoutMs) and
  // connects, giving up after timeoutMs.
  virtual std::unique_ptr<ISocket> Connect(const std::string& host, int port, int timeoutMs) = 0;
  // The same from a given local address (dotted IPv4), as a server on a host with several
  // addresses would connect.
  virtual std::unique_ptr<ISocket> ConnectFrom(const std::string& localAddress,
                                               const std::string& host, int port,
                                               int timeoutMs) = 0;
  // Listens on localAddress (dotted IPv4) at port, 0 meaning any free port.
  virtual std::unique_ptr<IListener> Listen(const std::string& localAddress, int port) = 0;
};

// The operating system's sockets; the system's socket library stays initialised while the
// factory lives. Host names go to resolver, by default the system's own lookup.
std::unique_ptr<ISocketFactory> NewSystemSockets(HostResolver resolver = nullptr);
