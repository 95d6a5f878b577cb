#pragma once
// What the TLS streams of both systems share: the plain connection beneath and the rules of
// the end (close_notify on ShutdownSend and on Close, none after a TLS error).

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/deadline.h"
#include "platform/tls.h"

// The handshake and a read that needs several records keep one deadline (platform/deadline.h).
using TlsClock = SteadyClock;
inline TlsClock::time_point TlsDeadline(int timeoutMs) { return DeadlineAfter(timeoutMs); }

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
