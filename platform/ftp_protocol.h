#pragma once
// The FTP client of both builds: RFC 959 over ISocket, with SIZE and MDTM (RFC 3659), IPv4,
// active mode, image type.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftp_client.h"
#include "platform/socket.h"

// Every wait of the client, in milliseconds. A silent server fails the operation after its
// time-out instead of blocking the unattended program for good.
struct FtpTimeouts {
  int connectMs = 30000;   // establishing the control connection
  int readMs = 60000;      // the next data of a reply on the control connection
  int writeMs = 60000;     // a command the server does not take in
  int listenMs = 10000;    // the server opening the data connection
  int transferMs = 60000;  // silence on an open data connection
  int quitMs = 2000;       // the reply to "QUIT", which is read only as a courtesy
};

class FtpClient : public IFtpClient {
 public:
  explicit FtpClient(ISocketFactory& sockets, FtpTimeouts timeouts = {});
  ~FtpClient() override;

  FtpTimeouts& Timeouts() { return timeouts_; }
  // Size of the blocks in which the data of a transfer are taken in (and reported).
  void SetBlockSize(size_t bytes) { blockSize_ = bytes; }

  void SetOnWork(std::function<void(int64_t workCount)> handler) override;
  void SetOnAfterGet(std::function<void()> handler) override;
  void QuitAndClose() override;
  void ConnectAndLogin(const std::string& host, int port, const std::string& user,
                       const std::string& password) override;
  bool IsConnected() override;
  std::string LastReplyText() const override { return lastReplyText_; }
  int64_t QueryRemoteSize(const std::string& path) override;
  TDateTime QueryRemoteDate(const std::string& path) override;
  void RetrieveFile(const std::string& remotePath, const std::string& localPath) override;

 private:
  struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // text without the codes
  };

  void Send(const std::string& command, const std::string& argument);
  Reply ReadReply(int timeoutMs);
  // Reads replies until one that is not preliminary (1xx).
  Reply ReadFinalReply();
  Reply Command(const std::string& command, const std::string& argument = {});
  std::string ReadLine(int timeoutMs);
  void RequireConnected() const;
  // Closes the control connection at once, without "QUIT": after a failure the dialogue with
  // the server can no longer be trusted to be in step.
  void Drop();

  ISocketFactory& sockets_;
  FtpTimeouts timeouts_;
  size_t blockSize_ = 256 * 1024;
  std::function<void(int64_t)> onWork_;
  std::function<void()> onAfterGet_;
  std::unique_ptr<ISocket> control_;
  bool loggedIn_ = false;
  std::string inbox_;  // control-connection bytes not yet taken as lines
  std::string lastReplyText_;
};

// Reads the time of an MDTM reply, "YYYYMMDDHHMMSS" with an optional "." and fraction, as
// UTC. Raises std::runtime_error when it is no valid date and time.
TDateTime ParseMdtmTime(const std::string& text);
