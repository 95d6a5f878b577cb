#pragma once
// The FTP client the window owns (IdFTP): RFC 959 with SIZE and MDTM (RFC 3659), IPv4, active
// or passive mode, image type, in clear text or over TLS (RFC 4217), a broken transfer resumed
// with REST (RFC 3659). Every failure is raised as an exception: a PlatformFailure
// (platform/failure.h) that tells its kind and the system's or the server's code, one that
// trying again later may mend as FtpTransientError; a misuse as a plain std::runtime_error.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/datetime.h"
#include "platform/failure.h"

// The control port of a server named without one: plain and explicit TLS, and implicit TLS.
constexpr int kFtpPort = 21;
constexpr int kImplicitFtpsPort = 990;

enum class FtpSecurity {
  None,      // clear text
  Explicit,  // "AUTH TLS" after the greeting, then "PBSZ 0" and "PROT P"
  Implicit,  // TLS from the first byte; "PBSZ 0" and "PROT P" protect the data too
};

// How one section's server is spoken to. The defaults are the clear-text, active-mode FTP of
// old, which a section without these settings keeps.
struct FtpSessionOptions {
  bool passive = false;  // "PASV": the client opens the data connection
  FtpSecurity security = FtpSecurity::None;
  // With TLS: empty, the certificate must chain to an authority the system trusts and be
  // valid for the host name; otherwise the SHA-256 fingerprint it must have (hex, colons
  // allowed).
  std::string serverCertificate;
};

// A failure that trying again later may mend: the connection could not be made, was lost or
// stayed silent past its time-out, or the server gave a transient negative reply (4xx, such as
// 421 or 426). Anything else (a refusal such as 530 or 550, a server that cannot be verified, a
// reply that is no FTP, more data than announced) would fail again the same way.
class FtpTransientError : public PlatformFailure {
 public:
  // The failure as it came, its kind and code kept.
  explicit FtpTransientError(const PlatformFailure& cause) : PlatformFailure(cause) {}
  explicit FtpTransientError(const std::string& what)
      : PlatformFailure(FailureKind::kNetwork, what) {}
};

class IFtpClient {
 public:
  virtual ~IFtpClient() = default;

  // Progress after each block with the bytes the local file holds so far: for a resumed
  // transfer they count from the restart offset.
  virtual void SetOnWork(std::function<void(int64_t workCount)> handler) = 0;
  // Once, after the data and an accepted final reply, before RetrieveFile returns.
  virtual void SetOnAfterGet(std::function<void()> handler) = 0;

  // "QUIT" when connected, then closes. Does nothing when not connected.
  virtual void QuitAndClose() = 0;
  // Connects, expects the 220 greeting, secures the connection as options ask, logs in, asks
  // for image type. Raises on any failure and leaves no connection open. With TLS asked for,
  // nothing but "AUTH TLS" goes over the connection before the server has been verified, and
  // a server that cannot be secured is a failure, never a fall back to clear text.
  virtual void ConnectAndLogin(const std::string& host, int port, const std::string& user,
                               const std::string& password, const FtpSessionOptions& options) = 0;
  virtual bool IsConnected() = 0;
  // The last reply's text lines without their codes, each followed by CR LF; empty before the
  // first reply of the latest connection, and again when securing that connection failed:
  // then the error, not the server's last words, says why.
  virtual std::string LastReplyText() const = 0;

  // 213: the size; any other reply: -1.
  virtual int64_t QueryRemoteSize(const std::string& path) = 0;
  // 213: the time in local time; any other reply: 0 (the zero date-time).
  virtual TDateTime QueryRemoteDate(const std::string& path) = 0;
  // Retrieves remotePath into localPath; when it returns, the file is on the disk. With
  // restartAt 0 the file is created anew. With restartAt > 0 localPath holds the first
  // restartAt bytes of the same remote file from a transfer that broke off: "REST restartAt"
  // goes before "RETR" and the data are appended; when the server answers anything but 350,
  // the file is emptied and the whole file is retrieved. Returns the offset the data started
  // at (restartAt or 0). With expectedSize not -1 (the size the server gave), a file of any
  // other length is a failure, even when the server calls the transfer complete. On a failure
  // after the local file was opened, what it received is on the disk and stays.
  virtual int64_t RetrieveFile(const std::string& remotePath, const std::string& localPath,
                               int64_t expectedSize, int64_t restartAt) = 0;
  // Caps the data rate of the transfers that follow, in bytes per second; 0: no cap.
  virtual void SetRateLimit(int64_t bytesPerSecond) = 0;
  // Stores bytes as remotePath ("STOR"), over a data connection made, bounded and protected as
  // for RetrieveFile; returns once the server has confirmed the whole file. Raises on any
  // failure, a refusal of "STOR" included. No progress is reported.
  virtual void StoreFile(const std::string& remotePath, const std::string& bytes) = 0;
  // "RNFR" from, then "RNTO" to: the server puts the file under its new name in one step, so
  // that nobody reading there ever sees part of it. Raises when either is refused.
  virtual void RenameRemoteFile(const std::string& from, const std::string& to) = 0;
};
