#pragma once
// TLS for the client side of a connection that is already open: the stream that comes back is
// an ISocket like the plain one, so the FTP client runs over it unchanged. Linux uses OpenSSL,
// Windows its own Schannel. Every wait is bounded like the plain socket's; every failure raises
// std::runtime_error with a reason a person can act on, and no byte of the caller's data is ever
// sent before the server has been verified.

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/failure.h"
#include "platform/socket.h"

// Who the server must prove to be.
struct TlsPeer {
  // The name the certificate must be valid for; also sent to the server (SNI).
  std::string hostName;
  // Empty: the certificate must chain to a trusted authority, be valid for hostName and be
  // within its dates. Otherwise a pin (ParseTlsPin): the SHA-256 fingerprint of the server's
  // certificate, or "sha256//" and the base64 of the SHA-256 of its public key; what matches
  // the pin alone is trusted, whoever signed it and whatever name or dates it bears, so a
  // server with a self-signed certificate can be trusted explicitly.
  std::string fingerprint;
  // A PEM file of authorities trusted in addition to the system's (the tests' own authority).
  std::string extraCaFile;
};

// The TLS session of a control connection, which its data connections resume: servers such as
// vsftpd accept a data connection only over the session of the control connection. The
// connection that had a full handshake stores its session here (in TLS 1.3 the session comes
// after the handshake, with the first data read); the connections that resume it do not
// replace it. The contents belong to the system's TLS; one cache serves one server.
class TlsSessionCache {
 public:
  TlsSessionCache();
  ~TlsSessionCache();
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;

  struct State;
  // Shared with the connections that use it: one that outlives the cache still has it.
  const std::shared_ptr<State>& Inner() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// The plain socket's operations, over TLS. ShutdownSend sends the TLS close_notify, then ends
// the sending direction of the connection: the server learns that the data are complete and
// not cut off; reading goes on. Close sends close_notify too (waiting at most kCloseNotifyMs
// for the connection to take it) and closes at once, without waiting for the server's own.
// Read returns 0 only after the server's close_notify; a connection that ends without one
// raises, because the data may have been cut short.
class ITlsSocket : public ISocket {
 public:
  // Whether the handshake resumed the cached session, as far as the system's TLS tells; false
  // when it cannot tell.
  virtual bool SessionReused() const = 0;
};

// The longest wait to hand over the close_notify when a TLS connection is closed.
constexpr int kCloseNotifyMs = 1000;

// Runs the TLS handshake over plain (a connected socket) and verifies the server as peer
// demands. reuse, when given, is the session to resume and the place to keep a new one. The
// whole handshake, verification included, takes at most timeoutMs. On failure plain is closed
// and the error says what went wrong: "TLS handshake failed: ...", "TLS certificate not
// trusted: ...", "TLS host name mismatch: ...", "TLS certificate expired: ...", "TLS
// certificate fingerprint mismatch: expected ... got ...", or a time-out.
std::unique_ptr<ITlsSocket> StartTls(std::unique_ptr<ISocket> plain, const TlsPeer& peer,
                                     TlsSessionCache* reuse, int timeoutMs);

// The kinds of failure, each with the words its error begins with, the same on both systems.
// NotSpoken (the answer is no TLS: a clear-text port) and OldVersion (the server offers only
// TLS 1.1 or older) are handshake failures too, told apart for the person who has to act on
// them. The error is a PlatformFailure of the matching kind with the system's code.
enum class TlsFailure {
  Handshake,
  NotSpoken,
  OldVersion,
  Untrusted,
  HostName,
  Expired,
  Fingerprint
};
PlatformFailure TlsError(TlsFailure kind, const std::string& detail, int64_t systemCode = 0);
// Whether a failure is one of TLS's own (TlsError), not one of the connection beneath.
bool IsTlsFailure(FailureKind kind);

// What a pin fixes: the whole certificate, or only its key (the DER of its
// SubjectPublicKeyInfo), which a certificate renewed on the same key keeps.
struct TlsPin {
  bool ofKey = false;
  std::string digest;  // the 32 bytes of the SHA-256 of what the pin fixes
};
// A pin as written: "sha256//" followed by the 44 characters of the base64 of a key's SHA-256
// (curl's --pinnedpubkey form), or else a certificate's fingerprint as
// ParseSha256Fingerprint reads it. Raises std::runtime_error on anything else.
TlsPin ParseTlsPin(const std::string& text);
// Passes when actual, the SHA-256 of what pin fixes on the server's side, is the pin's digest
// to the last byte; raises the Fingerprint failure with both in the pin's written form
// otherwise.
void CheckTlsPin(const TlsPin& pin, const std::string& actual);

// The 32 bytes of a SHA-256 fingerprint written in hex, with or without colons between the
// bytes, in any case. Raises std::runtime_error on anything else.
std::string ParseSha256Fingerprint(const std::string& text);
// The bytes as upper-case hex pairs joined by colons, the form the errors show.
std::string FormatFingerprint(const std::string& bytes);
