#pragma once
// The FTP client the window owns (IdFTP): RFC 959 with SIZE and MDTM (RFC 3659), IPv4, active
// mode, image type. Every failure is raised as an exception (std::runtime_error).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/datetime.h"

class IFtpClient {
 public:
  virtual ~IFtpClient() = default;

  // Progress after each block with the bytes received so far in this transfer.
  virtual void SetOnWork(std::function<void(int64_t workCount)> handler) = 0;
  // Once, after the data and an accepted final reply, before RetrieveFile returns.
  virtual void SetOnAfterGet(std::function<void()> handler) = 0;

  // "QUIT" when connected, then closes. Does nothing when not connected.
  virtual void QuitAndClose() = 0;
  // Connects, expects the 220 greeting, logs in, asks for image type. Raises on any failure
  // and leaves no connection open.
  virtual void ConnectAndLogin(const std::string& host, int port, const std::string& user,
                               const std::string& password) = 0;
  virtual bool IsConnected() = 0;
  // The last reply's text lines without their codes, each followed by CR LF; kept across
  // connections; empty before the first reply.
  virtual std::string LastReplyText() const = 0;

  // 213: the size; any other reply: -1.
  virtual int64_t QueryRemoteSize(const std::string& path) = 0;
  // 213: the time in local time; any other reply: 0 (the zero date-time).
  virtual TDateTime QueryRemoteDate(const std::string& path) = 0;
  // Retrieves remotePath into localPath, created anew (never appended to); when it returns, the
  // file is on the disk. With expectedSize not -1 (the size the server gave), a transfer of any
  // other length is a failure, even when the server calls it complete.
  virtual void RetrieveFile(const std::string& remotePath, const std::string& localPath,
                            int64_t expectedSize) = 0;
};
