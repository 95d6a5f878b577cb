/*
 * Plays the server's side of FTP conversations for tests. A ScriptedFtpServer thread accepts
 * control connections one at a time, wraps each in an FtpSession and hands it to the script;
 * whatever the script throws becomes text that Finish returns after joining the thread. Commands
 * are read through Next, which records them in the server found through the thread-local current_.
 * The test thread may read those records while the script still runs, so mutex_ guards them. A
 * data connection needs a PORT or PASV exchange first, since that supplies the address or the
 * listener.
 */
#include "tests/retrieval/scripted_ftp_server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {
constexpr int kScriptWaitMs = 5000;
}

FtpTimeouts PatientTimeouts() {
  FtpTimeouts t;
  t.connectMs = 10000;
  t.readMs = 10000;
  t.writeMs = 10000;
  t.listenMs = 10000;
  t.transferMs = 10000;
  t.quitMs = 10000;
  t.replyMs = 20000;
  t.handshakeMs = 10000;
  return t;
}

FtpTimeouts RunningOut(int FtpTimeouts::*wait) {
  FtpTimeouts t = PatientTimeouts();
  // The member pointer picks the field: RunningOut(&FtpTimeouts::replyMs) gives a reply wait of
  // 1000 and leaves connectMs at 10000.
  t.*wait = 1000;
  return t;
}

// Run sets this on the server's own thread. On any other thread it is null, and Next and Serve
// then skip the recording.
thread_local ScriptedFtpServer* ScriptedFtpServer::current_ = nullptr;

FtpSession::FtpSession(ISocketFactory& sockets, std::unique_ptr<ISocket> control)
    : sockets_(sockets), control_(std::move(control)) {}

void FtpSession::Raw(const std::string& text) {
  control_->WriteAll(text.data(), text.size(), kScriptWaitMs);
}

std::string FtpSession::Next() {
  for (;;) {
    // One read may bring half a line or several lines, so bytes gather in inbox_ until a CR LF is
    // there. After "USER a\r\nPA" the call returns "USER a" and "PA" waits for the next one.
    const auto end = inbox_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = inbox_.substr(0, end);
      inbox_.erase(0, end + 2);
      // Recorded before the caller checks the line, so a command that makes Expect throw still
      // shows up in Commands().
      if (ScriptedFtpServer* server = ScriptedFtpServer::current_) {
        std::lock_guard<std::mutex> lock(server->mutex_);
        server->commands_.push_back(line);
      }
      return line;
    }
    char chunk[4096];
    const size_t n = control_->Read(chunk, sizeof chunk, kScriptWaitMs);
    if (n == 0) throw std::runtime_error("client closed the control connection");
    inbox_.append(chunk, n);
  }
}

std::string FtpSession::Expect(const std::string& verb) {
  const std::string line = Next();
  const std::string got = line.substr(0, line.find(' '));
  if (got != verb) throw std::runtime_error("expected " + verb + ", got \"" + line + "\"");
  // Skips the verb and one blank. A bare "PASV" has nothing after the verb, and substr(5) on its
  // four characters would throw, hence the length test.
  return line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
}

void FtpSession::Expect(const std::string& verb, const std::string& argument) {
  const std::string got = Expect(verb);
  if (got != argument)
    throw std::runtime_error(verb + ": expected \"" + argument + "\", got \"" + got + "\"");
}

void FtpSession::Login() {
  Say("220 Scripted server ready.");
  Expect("USER");
  FinishLogin();
}

void FtpSession::FinishLogin() {
  Say("331 Please specify the password.");
  Expect("PASS");
  Say("230 Login successful.");
  Expect("TYPE");
  Say("200 Switching to Binary mode.");
}

bool FtpSession::Flood(const std::string& text, int times, int pauseMs) {
  try {
    for (int i = 0; i < times; ++i) {
      Raw(text);
      if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    // True means only that the writes went through; the bytes may still sit in socket buffers,
    // unread by the client.
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void FtpSession::AcceptPort() { TakePort(Expect("PORT")); }

void FtpSession::TakePort(const std::string& argument) {
  std::vector<int> numbers;
  size_t at = 0;
  while (at <= argument.size()) {
    const size_t comma = argument.find(',', at);
    // For the last number comma is npos, so the count runs past the end and substr takes the rest.
    // An empty or non-numeric piece makes stoi throw, which fails the script.
    numbers.push_back(std::stoi(argument.substr(at, comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (numbers.size() != 6) throw std::runtime_error("bad PORT argument " + argument);
  dataHost_ = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
              std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
  dataPort_ = numbers[4] * 256 + numbers[5];
  Say("200 PORT command successful.");
}

void FtpSession::AcceptPasv(const std::string& announcedAddress) {
  Expect("PASV");
  TakePasv(announcedAddress);
}

void FtpSession::TakePasv(const std::string& announcedAddress) {
  // Listening starts before the 227 goes out, so the client can connect as soon as it has read the
  // reply. Port 0 lets the system choose; 50000, for example, is announced as 195,80.
  passive_ = sockets_.Listen("127.0.0.1", 0);
  Say("227 Entering Passive Mode (" + announcedAddress + "," +
      std::to_string(passive_->Port() / 256) + "," + std::to_string(passive_->Port() % 256) + ").");
}

std::unique_ptr<ISocket> FtpSession::OpenData() {
  // passive_ also marks the mode: TakePasv sets it and one accepted connection clears it, so each
  // passive transfer needs its own PASV.
  if (!passive_) return ConnectData();
  auto data = passive_->Accept(kScriptWaitMs);
  passive_.reset();
  return data;
}

std::unique_ptr<ISocket> FtpSession::ConnectData(const std::string& fromAddress) {
  if (fromAddress.empty()) return sockets_.Connect(dataHost_, dataPort_, kScriptWaitMs);
  return sockets_.ConnectFrom(fromAddress, dataHost_, dataPort_, kScriptWaitMs);
}

void FtpSession::SendDataAndAwaitClose(ISocket& data, const std::string& bytes) {
  data.WriteAll(bytes.data(), bytes.size(), kScriptWaitMs);
  // Ends only the sending direction: the client sees the end of the data, while this side can
  // still read and so notice the client's close.
  data.ShutdownSend();
  char sink[4096];
  // The socket buffers can hold megabytes that a client with a capped rate takes seconds to
  // read after the last write went in: its close is awaited for as long as that may take.
  constexpr int kDrainWaitMs = 60000;
  if (data.Read(sink, sizeof sink, kDrainWaitMs) != 0)
    throw std::runtime_error("client sent data on the data connection");
  data.Close();
}

bool FtpSession::ClientClosed(int timeoutMs) {
  try {
    char sink[4096];
    // Anything the client still sends is dropped here and does not reach Commands().
    while (control_->Read(sink, sizeof sink, timeoutMs) != 0) {
    }
    return true;
  } catch (const std::exception&) {
    return false;  // a time-out: the connection is still open
  }
}

void FtpSession::Serve(const std::map<std::string, File>& files) {
  bool restRefused = false;
  for (const auto& [path, file] : files) restRefused = restRefused || file.refuseRest;
  std::map<std::string, bool> fetched;
  int64_t restAt = 0;
  for (;;) {
    std::string line;
    try {
      // Next also throws when no command comes within kScriptWaitMs, so a silent client ends Serve
      // in the same way, without a reported failure.
      line = Next();
    } catch (const std::exception&) {
      return;  // the client went away
    }
    const std::string verb = line.substr(0, line.find(' '));
    const std::string argument = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    const auto file = files.find(argument);
    if (verb == "QUIT") {
      Say("221 Goodbye.");
      return;
    } else if (verb == "SIZE") {
      // kTrueSize is resolved first, so a value still negative means refusal. A sizeAnswer of 12
      // for a file of 10 bytes is sent as it is, "213 12".
      const int64_t size = file == files.end() ? -1
                           : file->second.sizeAnswer == kTrueSize
                               ? static_cast<int64_t>(file->second.content.size())
                               : file->second.sizeAnswer;
      Say(size < 0 ? "550 Could not get file size." : "213 " + std::to_string(size));
    } else if (verb == "MDTM") {
      const std::string mdtm = file == files.end() ? std::string()
                               : fetched[argument] && !file->second.mdtmOnceFetched.empty()
                                   ? file->second.mdtmOnceFetched
                                   : file->second.mdtm;
      Say(mdtm.empty() ? "550 Could not get file time." : "213 " + mdtm);
    } else if (verb == "PORT") {
      TakePort(argument);
    } else if (verb == "PASV") {
      TakePasv("127,0,0,2");
    } else if (verb == "REST" && !restRefused) {
      // With restRefused set, REST falls through to the 502 at the end and restAt stays 0.
      restAt = std::stoll(argument);
      Say("350 Restarting at " + argument + ".");
    } else if (verb == "RETR") {
      // One RETR uses up the restart offset, even when it is answered 550; the next one starts at
      // 0 unless another REST comes.
      const int64_t offset = restAt;
      restAt = 0;
      if (file == files.end()) {
        Say("550 Failed to open file.");
        continue;
      }
      fetched[argument] = true;
      Say("150 Opening BINARY mode data connection.");
      // Declared outside the if so that the forged connection stays open while the real one is
      // made. The forgery has the content's length, so its size alone does not give it away.
      std::unique_ptr<ISocket> forged;
      if (!file->second.intruder.empty()) {
        // Someone else reaches the client's port first, with a copy of their own making.
        forged = ConnectData(file->second.intruder);
        const std::string forgery(file->second.content.size(), 'F');
        try {
          forged->WriteAll(forgery.data(), forgery.size(), kScriptWaitMs);
          forged->ShutdownSend();
        } catch (const std::exception&) {
          // Turned away before all of it was taken in.
        }
      }
      const std::string& content = file->second.content;
      // An offset past the end is clamped, because substr would throw: REST 50 on a file of 10
      // bytes sends an empty body.
      std::string body = content.substr(std::min(content.size(), static_cast<size_t>(offset)));
      // cutAfter is measured against what is left after the offset. With 100 bytes and cutAfter
      // 50, a transfer from 0 is cut at 50, but one resumed at 60 has 40 left and completes.
      const bool cut =
          file->second.cutAfter >= 0 && static_cast<size_t>(file->second.cutAfter) < body.size();
      if (cut) body.resize(static_cast<size_t>(file->second.cutAfter));
      try {
        auto data = OpenData();
        const auto start = std::chrono::steady_clock::now();
        if (cut) {
          data->WriteAll(body.data(), body.size(), kScriptWaitMs);
          data->Close();
        } else {
          SendDataAndAwaitClose(*data, body);
        }
        // Stored before the final reply is sent, so the record is there once the client has read
        // its 226 or 426. A transfer that throws is not recorded.
        if (ScriptedFtpServer* server = ScriptedFtpServer::current_) {
          std::lock_guard<std::mutex> lock(server->mutex_);
          server->transfers_.push_back(
              {argument, offset, static_cast<int64_t>(body.size()),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
        }
      } catch (const std::exception&) {
        return;  // the client broke the transfer off and went away
      }
      Say(cut ? "426 Connection closed; transfer aborted." : "226 Transfer complete.");
    } else if (verb == "TYPE" || verb == "NOOP") {
      Say("200 OK.");
    } else {
      Say("502 Command not implemented.");
    }
  }
}

ScriptedFtpServer::ScriptedFtpServer(Script script, int connections)
    : sockets_(NewSystemSockets()), listener_(sockets_->Listen("127.0.0.1", 0)) {
  // The listener already exists here, so clients can connect as soon as the constructor returns.
  // The thread starts in the body, after every member it uses has been constructed.
  port_ = listener_->Port();
  thread_ =
      std::thread([this, script = std::move(script), connections] { Run(script, connections); });
}

ScriptedFtpServer::~ScriptedFtpServer() { Finish(); }

void ScriptedFtpServer::Run(Script script, int connections) {
  current_ = this;
  for (int i = 0; i < connections && !stop_; ++i) {
    std::unique_ptr<ISocket> control;
    while (!control && !stop_) {
      try {
        // The short wait lets the loop notice stop_ soon after Finish sets it.
        control = listener_->Accept(50);
      } catch (const std::exception&) {
        // No client yet; look at the stop flag again.
      }
    }
    if (!control) break;
    FtpSession session(*sockets_, std::move(control));
    try {
      // A script that throws ends only its own connection; the loop goes on to the next one.
      script(session, i);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ += "connection " + std::to_string(i) + ": " + e.what() + "\n";
    }
  }
}

std::string ScriptedFtpServer::Finish() {
  // After the first call the thread is no longer joinable, so the destructor can call Finish again
  // and a repeated call returns the same text.
  if (thread_.joinable()) {
    // Scripts end on their own; the flag only ends the wait for connections that never come.
    stop_ = true;
    thread_.join();
    listener_->Close();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::vector<std::string> ScriptedFtpServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<ScriptedFtpServer::DataTransfer> ScriptedFtpServer::Transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfers_;
}

int RefusingPort() {
  auto sockets = NewSystemSockets();
  auto listener = sockets->Listen("127.0.0.1", 0);
  // Nothing holds the port once the listener is closed, so a caller should use it promptly.
  const int port = listener->Port();
  listener->Close();
  return port;
}

bool CanConnectFrom(const std::string& address) {
  try {
    auto sockets = NewSystemSockets();
    auto listener = sockets->Listen("127.0.0.1", 0);
    // Nobody accepts here: the system completes the connection from the listener's queue.
    sockets->ConnectFrom(address, "127.0.0.1", listener->Port(), kScriptWaitMs);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
