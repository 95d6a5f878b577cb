#pragma once
// What the TLS streams of both systems share: the plain connection beneath and the rules of
// the end (close_notify on ShutdownSend and on Close, none after a TLS error).

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/tls.h"

// A wait of several steps (a handshake, a read that needs several records) keeps one deadline.
using TlsClock = std::chrono::steady_clock;
inline TlsClock::time_point TlsDeadline(int timeoutMs) {
  return TlsClock::now() + std::chrono::milliseconds(timeoutMs);
}
inline int MsLeft(TlsClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TlsClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

class TlsStreamBase : public ITlsSocket {
 public:
  explicit TlsStreamBase(std::unique_ptr<ISocket> plain) : plain_(std::move(plain)) {}

  void ShutdownSend() override {
    Check();
    SendCloseNotify();
    plain_->ShutdownSend();
  }

  std::string LocalAddress() const override { return plain_->LocalAddress(); }
  std::string PeerAddress() const override { return plain_->PeerAddress(); }

  // The derived stream calls it from its destructor too, while its TLS state still lives.
  void Close() override {
    if (established_ && !broken_ && plain_->IsOpen()) {
      try {
        SendCloseNotify();
      } catch (const std::exception&) {
        // A peer that takes nothing more loses only the courtesy.
      }
    }
    established_ = false;
    plain_->Close();
  }

  bool IsOpen() const override { return established_ && plain_->IsOpen(); }

 protected:
  // Hands the close_notify to the connection (once; later calls do nothing), waiting at most
  // kCloseNotifyMs.
  virtual void SendCloseNotify() = 0;

  void Check() const {
    if (!IsOpen()) throw std::runtime_error("Not connected.");
  }

  std::unique_ptr<ISocket> plain_;
  bool established_ = false;  // handshake and verification passed
  bool broken_ = false;       // a TLS error: no close_notify may follow
};
