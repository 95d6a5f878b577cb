#include "platform/ftp_client.h"

#include <algorithm>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/close_request.h"
#include "platform/deadline.h"
#include "platform/download_sink.h"
#include "platform/failure.h"
#include "platform/portable/ftp_client.h"
#include "platform/portable/rate_limiter.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

int Digits(const std::string& text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

std::string FirstLine(const std::vector<std::string>& lines) {
  return lines.empty() ? std::string() : lines.front();
}

// A failure reply as an error: the code and the server's first line. A transient negative
// reply (4xx) may be gone when the server is asked again later.
[[noreturn]] void ThrowRefused(int code, const std::vector<std::string>& lines) {
  const PlatformFailure refusal(FailureKind::kServerRefused,
                                std::to_string(code) + " " + FirstLine(lines), code);
  if (code >= 400 && code < 500) throw FtpTransientError(refusal);
  throw refusal;
}

PlatformFailure Failure(FailureKind kind, const std::string& what) {
  return PlatformFailure(kind, what);
}

FtpTransientError Transient(FailureKind kind, const std::string& what) {
  return FtpTransientError(PlatformFailure(kind, what));
}

// Runs a step of the socket layer: whatever fails there is the connection's failure, which
// trying again later may mend. It keeps its kind and the system's code.
template <typename Step>
auto OverTheNetwork(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const FtpTransientError&) {
    throw;
  } catch (const ClosedError&) {
    throw;  // the program is closing: nothing to try again
  } catch (const PlatformFailure& failure) {
    throw FtpTransientError(failure);
  } catch (const std::exception& error) {
    throw Transient(FailureKind::kNetwork, error.what());
  }
}

}  // namespace

TDateTime ParseMdtmTime(const std::string& text) {
  const std::string value = Trim(text);
  bool valid = value.size() >= 14;
  for (size_t i = 0; valid && i < 14; ++i) valid = IsDigit(value[i]);
  if (valid && value.size() > 14) {
    valid = value[14] == '.' && value.size() > 15;
    for (size_t i = 15; valid && i < value.size(); ++i) valid = IsDigit(value[i]);
  }
  DateTimeParts parts;
  if (valid) {
    parts.year = Digits(value, 0, 4);
    parts.month = Digits(value, 4, 2);
    parts.day = Digits(value, 6, 2);
    parts.hour = Digits(value, 8, 2);
    parts.minute = Digits(value, 10, 2);
    parts.second = Digits(value, 12, 2);
    // The fraction counts in milliseconds; finer digits do not show anywhere.
    if (value.size() > 15) {
      const std::string fraction = (value.substr(15) + "00").substr(0, 3);
      parts.millisecond = Digits(fraction, 0, 3);
    }
    valid = parts.year >= 1 && parts.month >= 1 && parts.month <= 12 && parts.day >= 1 &&
            parts.day <= DaysInMonth(parts.year, parts.month) && parts.hour <= 23 &&
            parts.minute <= 59 && parts.second <= 59;
  }
  if (!valid) throw Failure(FailureKind::kProtocol, "Invalid date in the MDTM reply: " + value);
  try {
    return EncodeDateTime(parts);
  } catch (const std::exception&) {
    throw Failure(FailureKind::kProtocol, "Invalid date in the MDTM reply: " + value);
  }
}

int ParsePasvPort(const std::string& text) {
  // Servers differ in the words around the six numbers and in the brackets: the first run of
  // six comma-separated numbers counts.
  for (size_t start = 0; start < text.size(); ++start) {
    if (!IsDigit(text[start]) || (start > 0 && IsDigit(text[start - 1]))) continue;
    int numbers[6] = {};
    size_t at = start;
    int found = 0;
    for (; found < 6; ++found) {
      if (found > 0) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size() || text[at] != ',') break;
        ++at;
        while (at < text.size() && text[at] == ' ') ++at;
      }
      size_t digits = 0;
      int value = 0;
      while (at < text.size() && IsDigit(text[at]) && digits < 4) {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++digits;
      }
      if (digits == 0 || digits > 3 || value > 255) break;
      numbers[found] = value;
    }
    if (found < 6 || (at < text.size() && IsDigit(text[at]))) continue;
    const int port = numbers[4] * 256 + numbers[5];
    if (port == 0) break;
    return port;
  }
  throw Failure(FailureKind::kProtocol, "Malformed reply to PASV: " + text);
}

FtpClient::FtpClient(ISocketFactory& sockets, FtpTimeouts timeouts)
    : sockets_(sockets), timeouts_(timeouts) {}

FtpClient::~FtpClient() { Drop(); }

void FtpClient::SetOnWork(std::function<void(int64_t)> handler) { onWork_ = std::move(handler); }

void FtpClient::SetOnAfterGet(std::function<void()> handler) { onAfterGet_ = std::move(handler); }

void FtpClient::Drop() {
  if (control_) control_->Close();
  control_.reset();
  session_.reset();
  loggedIn_ = false;
  inbox_.clear();
}

bool FtpClient::IsConnected() { return loggedIn_ && control_ && control_->IsOpen(); }

void FtpClient::RequireConnected() const {
  if (!loggedIn_ || !control_) throw std::runtime_error("Not connected.");
}

void FtpClient::Send(const std::string& command, const std::string& argument) {
  // A line break inside an argument would smuggle a command of its own to the server; a NUL
  // would cut it short at a server that reads it as a C string. The reason names which.
  const size_t bad = argument.find_first_of(std::string("\r\n\0", 3));
  if (bad != std::string::npos) {
    Drop();
    throw std::runtime_error(std::string(argument[bad] == '\0' ? "NUL character" : "Line break") +
                             " in the argument of " + command + ".");
  }
  std::string line = command;
  if (!argument.empty()) line += " " + argument;
  line += "\r\n";
  try {
    OverTheNetwork([&] { control_->WriteAll(line.data(), line.size(), timeouts_.writeMs); });
  } catch (...) {
    Drop();
    throw;
  }
}

FtpClient::ReplyWait FtpClient::StartWait(int timeoutMs) const {
  ReplyWait wait;
  wait.deadline = DeadlineAfter(timeoutMs);
  return wait;
}

std::string FtpClient::ReadLine(ReplyWait& wait) {
  size_t scanned = 0;
  for (;;) {
    const size_t end = inbox_.find('\n', scanned);
    if (end != std::string::npos) {
      // Line ends count: a flood of empty lines is as much a flood as one endless line.
      wait.bytes += end + 1;
      ++wait.lines;
      if (wait.bytes > kMaxReplyBytes || wait.lines > kMaxReplyLines)
        throw Failure(FailureKind::kProtocol, "Reply too long.");
      std::string line = inbox_.substr(0, end);
      inbox_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = inbox_.size();
    if (wait.bytes + inbox_.size() > kMaxReplyBytes)
      throw Failure(FailureKind::kProtocol, "Reply too long.");
    const int left = MsLeft(wait.deadline);
    if (left == 0) throw Transient(FailureKind::kTimedOut, "No final reply in time.");
    char chunk[4096];
    size_t n = 0;
    try {
      n = OverTheNetwork(
          [&] { return control_->Read(chunk, sizeof chunk, std::min(left, timeouts_.readMs)); });
    } catch (const ClosedError&) {
      throw;
    } catch (const std::exception&) {
      if (MsLeft(wait.deadline) == 0)
        throw Transient(FailureKind::kTimedOut, "No final reply in time.");
      throw;
    }
    if (n == 0) throw Transient(FailureKind::kConnectionClosed, "Connection closed by the server.");
    inbox_.append(chunk, n);
  }
}

FtpClient::Reply FtpClient::ReadReply(ReplyWait& wait) {
  if (!control_) throw std::runtime_error("Not connected.");
  try {
    const std::string first = ReadLine(wait);
    const bool coded = first.size() >= 3 && IsDigit(first[0]) && IsDigit(first[1]) &&
                       IsDigit(first[2]) &&
                       (first.size() == 3 || first[3] == ' ' || first[3] == '-');
    if (!coded) throw Failure(FailureKind::kProtocol, "Malformed reply from the server.");
    Reply reply;
    reply.code = Digits(first, 0, 3);
    reply.lines.push_back(first.size() > 4 ? first.substr(4) : std::string());
    if (first.size() > 3 && first[3] == '-') {
      // RFC 959 multi-line reply: ends at the line that starts with the same code and a blank.
      const std::string code = first.substr(0, 3);
      for (;;) {
        const std::string line = ReadLine(wait);
        const bool sameCode = line.compare(0, 3, code) == 0;
        if (sameCode && (line.size() == 3 || line[3] == ' ')) {
          reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
          break;
        }
        reply.lines.push_back(sameCode && line[3] == '-' ? line.substr(4) : line);
      }
    }
    lastReplyText_.clear();
    for (const auto& line : reply.lines) lastReplyText_ += line + "\r\n";
    return reply;
  } catch (...) {
    Drop();
    throw;
  }
}

FtpClient::Reply FtpClient::ReadFinalReply() {
  ReplyWait wait = StartWait(timeouts_.replyMs);
  Reply reply = ReadReply(wait);
  while (reply.code < 200) reply = ReadReply(wait);
  return reply;
}

FtpClient::Reply FtpClient::Command(const std::string& command, const std::string& argument) {
  Send(command, argument);
  return ReadFinalReply();
}

void FtpClient::QuitAndClose() {
  if (!control_) return;
  try {
    if (control_->IsOpen()) {
      Send("QUIT", {});
      ReplyWait wait = StartWait(timeouts_.quitMs);
      ReadReply(wait);
    }
  } catch (const std::exception&) {
    // The connection is being ended either way; a server that is already gone changes nothing.
  }
  Drop();
}

void FtpClient::ConnectAndLogin(const std::string& host, int port, const std::string& user,
                                const std::string& password, const FtpSessionOptions& options) {
  Drop();
  // Whatever fails from here on fails on this connection: a reply of an earlier one must not
  // pass for its reason.
  lastReplyText_.clear();
  options_ = options;
  const bool tls = options.security != FtpSecurity::None;
  peer_ = TlsPeer{host, options.serverCertificate, extraCaFile_};
  session_ = tls ? std::make_unique<TlsSessionCache>() : nullptr;
  // A pin that is no pin is the configuration's fault, told before anything is sent.
  if (tls && !options.serverCertificate.empty()) ParseTlsPin(options.serverCertificate);
  // When securing fails, the error says why; a reply that came before (the greeting, "234")
  // must not pass for the reason.
  const auto securing = [this](auto step) {
    try {
      step();
    } catch (...) {
      lastReplyText_.clear();
      throw;
    }
  };
  control_ = OverTheNetwork([&] { return sockets_.Connect(host, port, timeouts_.connectMs); });
  try {
    if (options.security == FtpSecurity::Implicit)
      securing([&] { control_ = Secure(std::move(control_)); });
    ReplyWait wait = StartWait(timeouts_.replyMs);
    Reply greeting = ReadReply(wait);
    if (greeting.code >= 100 && greeting.code < 200) greeting = ReadReply(wait);
    if (greeting.code != 220) ThrowRefused(greeting.code, greeting.lines);
    if (options.security == FtpSecurity::Explicit) securing([&] { StartControlTls(); });

    // Neither the user name nor the password goes into an error text.
    Reply reply = Command("USER", user);
    if (reply.code == 331) reply = Command("PASS", password);
    if (reply.code == 332)
      throw PlatformFailure(FailureKind::kServerRefused, "The server asks for an account.", 332);
    if (reply.code != 230 && reply.code != 202) ThrowRefused(reply.code, reply.lines);
    if (tls) securing([&] { ProtectData(); });

    reply = Command("TYPE", "I");
    if (reply.code != 200) ThrowRefused(reply.code, reply.lines);
  } catch (...) {
    Drop();
    throw;
  }
  loggedIn_ = true;
}

std::unique_ptr<ISocket> FtpClient::Secure(std::unique_ptr<ISocket> plain) {
  return StartTls(std::move(plain), peer_, session_.get(), timeouts_.handshakeMs);
}

void FtpClient::StartControlTls() {
  const Reply reply = Command("AUTH", "TLS");
  if (reply.code != 234)
    throw PlatformFailure(FailureKind::kTlsRefused,
                          "The server refuses TLS (AUTH TLS): " + std::to_string(reply.code) + " " +
                              FirstLine(reply.lines),
                          reply.code);
  // Clear text after the "234" would be read as the secured server's words: whoever sits on
  // the way could answer the login for it.
  if (!inbox_.empty())
    throw Failure(FailureKind::kTlsOther, "Clear text after the reply to AUTH TLS.");
  control_ = Secure(std::move(control_));
}

void FtpClient::ProtectData() {
  Reply reply = Command("PBSZ", "0");
  if (reply.code != 200)
    throw PlatformFailure(
        FailureKind::kTlsRefused,
        "The server refuses PBSZ 0: " + std::to_string(reply.code) + " " + FirstLine(reply.lines),
        reply.code);
  reply = Command("PROT", "P");
  if (reply.code != 200)
    throw PlatformFailure(FailureKind::kTlsRefused,
                          "The server refuses to protect the data (PROT P): " +
                              std::to_string(reply.code) + " " + FirstLine(reply.lines),
                          reply.code);
}

int64_t FtpClient::QueryRemoteSize(const std::string& path) {
  RequireConnected();
  const Reply reply = Command("SIZE", path);
  if (reply.code != 213) return -1;
  const std::string text = Trim(FirstLine(reply.lines));
  if (text.empty() || text.size() > 18) return -1;  // beyond 18 digits int64 may overflow
  int64_t size = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
    size = size * 10 + (c - '0');
  }
  return size;
}

TDateTime FtpClient::QueryRemoteDate(const std::string& path) {
  RequireConnected();
  const Reply reply = Command("MDTM", path);
  if (reply.code != 213) return 0;
  return UtcToLocalNow(ParseMdtmTime(FirstLine(reply.lines)));
}

std::unique_ptr<ISocket> FtpClient::AcceptFromServer(IListener& listener) {
  // Anyone who can reach the port could otherwise hand us a package of their own.
  const std::string server = control_->PeerAddress();
  const auto deadline = DeadlineAfter(timeouts_.listenMs);
  for (;;) {
    std::unique_ptr<ISocket> data =
        OverTheNetwork([&] { return listener.Accept(MsLeft(deadline)); });
    if (data->PeerAddress() == server) return data;
    data->Close();
  }
}

std::unique_ptr<IListener> FtpClient::ListenForData() {
  const std::string address = control_->LocalAddress();
  std::unique_ptr<IListener> listener = sockets_.Listen(address, 0);
  std::string hostPort = address;
  for (char& c : hostPort)
    if (c == '.') c = ',';
  hostPort +=
      "," + std::to_string(listener->Port() / 256) + "," + std::to_string(listener->Port() % 256);
  const Reply reply = Command("PORT", hostPort);
  if (reply.code != 200) ThrowRefused(reply.code, reply.lines);
  return listener;
}

std::unique_ptr<ISocket> FtpClient::ConnectForData() {
  const Reply reply = Command("PASV");
  if (reply.code != 227) ThrowRefused(reply.code, reply.lines);
  const int port = ParsePasvPort(FirstLine(reply.lines));
  // The address in the reply is often a private one of the server's own network, and following
  // it would let a server send the client anywhere: the data come from the server itself.
  return OverTheNetwork(
      [&] { return sockets_.Connect(control_->PeerAddress(), port, timeouts_.connectMs); });
}

void FtpClient::SetRateLimit(int64_t bytesPerSecond) {
  rateLimit_ = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

int64_t FtpClient::RetrieveFile(const std::string& remotePath, const std::string& localPath,
                                int64_t expectedSize, int64_t restartAt) {
  RequireConnected();
  int64_t start = restartAt > 0 ? restartAt : 0;
  std::unique_ptr<IDownloadSink> file = start > 0
                                            ? ResumeDownloadSink(localPath, start, expectedSize)
                                            : CreateDownloadSink(localPath, expectedSize);
  std::unique_ptr<IListener> listener;
  std::unique_ptr<ISocket> data;
  bool inStep = true;  // false while a reply of the server is still owed
  try {
    if (options_.passive)
      data = ConnectForData();
    else
      listener = ListenForData();

    // Last before "RETR", as RFC 3659 asks. A server that cannot restart sends the whole file,
    // which must then not land behind the bytes already held.
    if (start > 0 && Command("REST", std::to_string(start)).code != 350) {
      file.reset();  // one handle at a time: Windows shares the file for reading only
      file = CreateDownloadSink(localPath, expectedSize);
      start = 0;
    }
    Send("RETR", remotePath);
    ReplyWait wait = StartWait(timeouts_.replyMs);
    Reply reply = ReadReply(wait);
    if (reply.code != 125 && reply.code != 150 && reply.code != 154)
      ThrowRefused(reply.code, reply.lines);

    inStep = false;
    if (listener) {
      data = AcceptFromServer(*listener);
      listener->Close();
    }
    // The server starts its side of the handshake once it has answered "RETR".
    if (options_.security != FtpSecurity::None) data = Secure(std::move(data));

    std::vector<char> buffer(blockSize_);
    RateLimiter rate(rateLimit_);
    int64_t held = start;
    for (;;) {
      const size_t n = OverTheNetwork([&] {
        return data->Read(buffer.data(), rate.NextRead(buffer.size()), timeouts_.transferMs);
      });
      if (n == 0) break;
      file->Write(buffer.data(), n);
      held += static_cast<int64_t>(n);
      // More than announced can never become the file the server described.
      if (expectedSize >= 0 && held > expectedSize)
        throw Failure(FailureKind::kShortTransfer, "More data than the size the server gave.");
      if (onWork_) onWork_(held);
      rate.Took(n);
    }
    // Closing at once tells the server the data are in; some servers hold the final reply
    // back until then.
    data->Close();

    reply = ReadFinalReply();
    inStep = true;
    if (reply.code != 226 && reply.code != 225 && reply.code != 250)
      ThrowRefused(reply.code, reply.lines);
    // A server may call a cut-off transfer complete; only the count tells.
    // Not one to go on from: the server gives this length as the whole file.
    if (expectedSize >= 0 && held != expectedSize)
      throw Failure(FailureKind::kShortTransfer, "Connection closed after " + std::to_string(held) +
                                                     " of " + std::to_string(expectedSize) +
                                                     " bytes.");
    // Only a file that is on the disk is reported complete: the caller records it as such.
    file->Finish();
  } catch (...) {
    if (data) data->Close();
    if (listener) listener->Close();
    if (!inStep) Drop();
    // What arrived is put on the disk before anyone records it as held: a later attempt goes
    // on from there.
    try {
      if (file) file->Finish();
    } catch (const std::exception&) {
      // Then the caller finds less on the disk than it counts and starts over.
    }
    throw;
  }
  if (onAfterGet_) onAfterGet_();
  return start;
}

void FtpClient::StoreFile(const std::string& remotePath, const std::string& bytes) {
  RequireConnected();
  std::unique_ptr<IListener> listener;
  std::unique_ptr<ISocket> data;
  bool inStep = true;  // false while a reply of the server is still owed
  try {
    if (options_.passive)
      data = ConnectForData();
    else
      listener = ListenForData();

    Send("STOR", remotePath);
    ReplyWait wait = StartWait(timeouts_.replyMs);
    Reply reply = ReadReply(wait);
    if (reply.code != 125 && reply.code != 150) ThrowRefused(reply.code, reply.lines);

    inStep = false;
    if (listener) {
      data = AcceptFromServer(*listener);
      listener->Close();
    }
    if (options_.security != FtpSecurity::None) data = Secure(std::move(data));
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min(blockSize_, bytes.size() - at);
      data->WriteAll(bytes.data() + at, n, timeouts_.transferMs);
      at += n;
    }
    // The end of the data is the end of the file: the sending side is ended (over TLS after
    // the close_notify that tells the server the file is whole), then whatever the server still
    // sends (a TLS session ticket) is read until its own end. Closed with such bytes unread, the
    // connection would end in a reset, which servers take for a broken transfer.
    data->ShutdownSend();
    try {
      // Bounded in time and in bytes: a server that keeps sending cannot hold the client.
      const auto deadline = DeadlineAfter(timeouts_.transferMs);
      char rest[4096];
      size_t taken = 0;
      while (taken < kMaxReplyBytes && MsLeft(deadline) > 0) {
        const size_t n = data->Read(rest, sizeof rest, MsLeft(deadline));
        if (n == 0) break;
        taken += n;
      }
    } catch (const std::exception&) {
      // A server that ends without its close_notify, or not at all: its final reply decides.
    }
    data->Close();

    reply = ReadFinalReply();
    inStep = true;
    if (reply.code != 226 && reply.code != 250) ThrowRefused(reply.code, reply.lines);
  } catch (...) {
    if (data) data->Close();
    if (listener) listener->Close();
    if (!inStep) Drop();
    throw;
  }
}

void FtpClient::RenameRemoteFile(const std::string& from, const std::string& to) {
  RequireConnected();
  Reply reply = Command("RNFR", from);
  if (reply.code != 350) ThrowRefused(reply.code, reply.lines);
  reply = Command("RNTO", to);
  if (reply.code != 250) ThrowRefused(reply.code, reply.lines);
}
