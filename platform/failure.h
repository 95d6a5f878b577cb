#pragma once
// One failure of the platform layer, carried unchanged up to the line that reports it: what kind
// of failure it is, the system's own code for it (errno, GetLastError, a Winsock error, an
// OpenSSL error or a Schannel status, an FTP reply code) and the system's own words. The caller
// decides what to say by the kind, never by the wording; what() is the full text for whoever
// only shows it. Derived from std::runtime_error, so a catch of that still takes it.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

enum class FailureKind {
  kOther,
  kTimedOut,           // a bounded wait ran out
  kHostNotFound,       // the server's name does not resolve
  kConnectionRefused,  // nothing listens at the server's port
  kNetwork,            // any other failure of the connection (reset, unreachable)
  kConnectionClosed,   // the server closed the connection in the middle of a dialogue
  kServerRefused,      // the server's reply refused a command; the code is the reply's
  kShortTransfer,      // the data ended before the size the server gave, or went past it
  kLocalFile,          // a local file could not be created, written or put on the disk
  kProtocol,           // the server does not speak FTP as this client expects
  kTlsNotSpoken,       // the answer to the handshake is no TLS (a clear-text port)
  kTlsOldVersion,      // the server offers only TLS versions older than 1.2
  kTlsUntrusted,       // the certificate does not chain to a trusted authority
  kTlsExpired,         // the certificate is out of its dates
  kTlsHostName,        // the certificate is for another name
  kTlsFingerprint,     // the certificate is not the one pinned
  kTlsRefused,         // the server refuses to start TLS or to protect the data
  kTlsOther,           // any other failure of a handshake or of a TLS connection
};

class PlatformFailure : public std::runtime_error {
 public:
  // what: the operation that failed ("Cannot connect to ftp.example"); systemText, when given,
  // is appended after ": ".
  PlatformFailure(FailureKind kind, const std::string& what, int64_t systemCode = 0,
                  const std::string& systemText = {})
      : std::runtime_error(systemText.empty() ? what : what + ": " + systemText),
        kind_(kind),
        systemCode_(systemCode),
        systemText_(std::make_shared<const std::string>(systemText)) {}

  FailureKind Kind() const { return kind_; }
  int64_t SystemCode() const { return systemCode_; }
  const std::string& SystemText() const { return *systemText_; }

 private:
  FailureKind kind_;
  int64_t systemCode_;
  // Shared, so that copying the error (as throwing it does) cannot fail.
  std::shared_ptr<const std::string> systemText_;
};

// The system's words for an error code of its own (errno; GetLastError and Winsock codes on
// Windows), in the program's text encoding, without a line end.
std::string SystemErrorText(int64_t code);

// A failure of a local file operation, with the system's code and text.
inline PlatformFailure LocalFileFailure(const std::string& what, int64_t systemCode) {
  return PlatformFailure(FailureKind::kLocalFile, what, systemCode, SystemErrorText(systemCode));
}
