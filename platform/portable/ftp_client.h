#pragma once
// The FTP client of both builds: RFC 959 over ISocket, with SIZE and MDTM (RFC 3659), IPv4,
// active or passive mode, image type, clear text or TLS (RFC 4217) over platform/tls.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftp_client.h"
#include "platform/socket.h"
#include "platform/tls.h"

// Every wait of the client, in milliseconds. A silent server fails the operation after its
// time-out instead of blocking the unattended program for good.
struct FtpTimeouts {
  int connectMs = 30000;   // establishing the control connection
  int readMs = 60000;      // the next data of a reply on the control connection
  int writeMs = 60000;     // a command the server does not take in
  int listenMs = 10000;    // the server opening the data connection
  int transferMs = 60000;  // silence on an open data connection
  int quitMs = 2000;       // the reply to "QUIT", which is read only as a courtesy
  // A TLS handshake with its verification, on the control and on each data connection. A
  // passive data connection is made within connectMs.
  int handshakeMs = 30000;
  // The whole wait for a final reply, preliminary (1xx) replies included: a server that keeps
  // talking without ever answering cannot hold the client past it.
  int replyMs = 120000;
};

// How much the client takes in while it waits for one final reply, preliminary replies and
// line ends included. Real replies are a few lines; a server past these is not speaking FTP,
// and the connection is dropped as a broken one would be.
constexpr size_t kMaxReplyBytes = size_t{64} * 1024;
constexpr size_t kMaxReplyLines = 1000;

class FtpClient : public IFtpClient {
 public:
  explicit FtpClient(ISocketFactory& sockets, FtpTimeouts timeouts = {});
  ~FtpClient() override;

  FtpTimeouts& Timeouts() { return timeouts_; }
  // Size of the blocks in which the data of a transfer are taken in (and reported).
  void SetBlockSize(size_t bytes) { blockSize_ = bytes; }
  // Tests only: a PEM file of authorities trusted besides the system's. The program never sets
  // it, so its servers are verified against the system's store alone.
  void SetExtraCaFile(const std::string& path) { extraCaFile_ = path; }

  void SetOnWork(std::function<void(int64_t workCount)> handler) override;
  void SetOnAfterGet(std::function<void()> handler) override;
  void QuitAndClose() override;
  void ConnectAndLogin(const std::string& host, int port, const std::string& user,
                       const std::string& password, const FtpSessionOptions& options) override;
  bool IsConnected() override;
  std::string LastReplyText() const override { return lastReplyText_; }
  int64_t QueryRemoteSize(const std::string& path) override;
  TDateTime QueryRemoteDate(const std::string& path) override;
  int64_t RetrieveFile(const std::string& remotePath, const std::string& localPath,
                       int64_t expectedSize, int64_t restartAt) override;
  void SetRateLimit(int64_t bytesPerSecond) override;
  void StoreFile(const std::string& remotePath, const std::string& bytes) override;
  void RenameRemoteFile(const std::string& from, const std::string& to) override;

 private:
  struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // text without the codes
  };
  // One wait for a reply: its deadline and what it has taken in so far.
  struct ReplyWait {
    std::chrono::steady_clock::time_point deadline;
    size_t bytes = 0;
    size_t lines = 0;
  };

  ReplyWait StartWait(int timeoutMs) const;
  void Send(const std::string& command, const std::string& argument);
  Reply ReadReply(ReplyWait& wait);
  // Reads replies until one that is not preliminary (1xx), all within one wait.
  Reply ReadFinalReply();
  Reply Command(const std::string& command, const std::string& argument = {});
  std::string ReadLine(ReplyWait& wait);
  // The server's data connection: one from any other address is closed and the wait goes on.
  std::unique_ptr<ISocket> AcceptFromServer(IListener& listener);
  // Active mode: listens at the control connection's local address and announces it ("PORT").
  std::unique_ptr<IListener> ListenForData();
  // Passive mode: "PASV", then connects to the port it names at the control connection's peer.
  std::unique_ptr<ISocket> ConnectForData();
  // Runs the TLS handshake over the control connection, or a data connection with the
  // control connection's session.
  std::unique_ptr<ISocket> Secure(std::unique_ptr<ISocket> plain);
  // Explicit TLS: "AUTH TLS", then the handshake.
  void StartControlTls();
  // "PBSZ 0" and "PROT P", once logged in: the data connections are secured too.
  void ProtectData();
  void RequireConnected() const;
  // Closes the control connection at once, without "QUIT": after a failure the dialogue with
  // the server can no longer be trusted to be in step.
  void Drop();

  ISocketFactory& sockets_;
  FtpTimeouts timeouts_;
  size_t blockSize_ = size_t{256} * 1024;
  int64_t rateLimit_ = 0;  // bytes per second; 0: none
  std::function<void(int64_t)> onWork_;
  std::function<void()> onAfterGet_;
  std::unique_ptr<ISocket> control_;
  FtpSessionOptions options_;
  TlsPeer peer_;
  std::string extraCaFile_;
  // The control connection's TLS session, which every data connection resumes.
  std::unique_ptr<TlsSessionCache> session_;
  bool loggedIn_ = false;
  std::string inbox_;  // control-connection bytes not yet taken as lines
  std::string lastReplyText_;
};

// The data port of a 227 reply to "PASV" (h1,h2,h3,h4,p1,p2; the address is not used).
// Raises std::runtime_error when the reply holds no such six numbers or names port 0.
int ParsePasvPort(const std::string& text);

// Reads the time of an MDTM reply, "YYYYMMDDHHMMSS" with an optional "." and fraction, as
// UTC. Raises std::runtime_error when it is no valid date and time.
TDateTime ParseMdtmTime(const std::string& text);
