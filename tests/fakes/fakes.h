#pragma once
// In-memory stand-ins for the platform interfaces, for driving TfMain in tests.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/close_request.h"
#include "platform/dialer.h"
#include "platform/ftp_client.h"
#include "platform/icmp_echo.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/window.h"
#include "shell/main_window.h"
#include "tests/fakes/temp_dir.h"

class FakeTimer : public ITimer {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }

 private:
  bool enabled_ = true;
};

class FakeProgressBar : public IProgressBar {
 public:
  void SetMin(int v) override { min_ = v; }
  void SetMax(int v) override { max_ = v; }
  void SetPosition(int v) override {
    position_ = v;
    positions.push_back(v);
  }
  int Min() const override { return min_; }
  int Max() const override { return max_; }
  int Position() const override { return position_; }

  std::vector<int> positions;  // every position set, in order

 private:
  int min_ = 0, max_ = 100, position_ = 0;
};

class FakeLabel : public ILabel {
 public:
  void SetText(const std::string& text) override { text_ = text; }
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class FakeListBox : public IListBox {
 public:
  void AddItem(const std::string& text) override { items.push_back(text); }
  void ScrollLineDown() override { ++scrollLineDowns; }
  std::vector<std::string> Items() const override { return items; }
  void SetHintToWholeLog() override { hintIsWholeLog = true; }
  void SetShowHint(bool show) override { showHint = show; }

  // The text the tooltip would show now.
  std::string Hint() const {
    std::string hint;
    if (hintIsWholeLog)
      for (const std::string& item : items) hint += item + "\r\n";
    return hint;
  }

  std::vector<std::string> items;
  int scrollLineDowns = 0;
  bool hintIsWholeLog = false;
  bool showHint = false;
};

class FakeWindow : public IMainWindow {
 public:
  ITimer& Timer() override { return timer; }
  IProgressBar& ProgressBar() override { return progress; }
  IListBox& Log() override { return log; }
  ILabel& StatusText() override { return status; }
  ILabel& LastLoad() override { return lastLoad; }
  void SetEvents(IWindowEvents* e) override { events = e; }
  void SetCaption(const std::string& c) override { caption = c; }
  std::string Caption() const override { return caption; }
  void SetTop(int v) override { top = v; }
  void SetLeft(int v) override { left = v; }
  int Top() const override { return top; }
  int Left() const override { return left; }
  void ProcessMessages() override {
    ++processMessagesCalls;
    if (onProcessMessages) onProcessMessages();
  }
  bool Terminated() const override { return terminated; }
  void Close() override {
    ++closeCalls;
    terminated = true;
  }

  FakeTimer timer;
  FakeProgressBar progress;
  FakeListBox log;
  FakeLabel status;
  FakeLabel lastLoad;
  IWindowEvents* events = nullptr;
  std::string caption;
  int top = 0, left = 0;
  bool terminated = false;
  int processMessagesCalls = 0;
  int closeCalls = 0;
  // Runs inside ProcessMessages: lets a test act "from the message loop" (close the window...).
  std::function<void()> onProcessMessages;
};

class FakeBoxes : public IMessageBoxes {
 public:
  using IMessageBoxes::AskRetry;
  using IMessageBoxes::ConfirmWarning;
  using IMessageBoxes::ShowError;
  void ShowError(const std::string& text, BoxWait& wait) override {
    errors.push_back(text);
    waits.push_back(wait.seconds);
    wait.answeredItself = answerItself && wait.seconds > 0;
  }
  bool AskRetry(const std::string& text, BoxWait& wait) override {
    retryPrompts.push_back(text);
    waits.push_back(wait.seconds);
    if (answerItself && wait.seconds > 0) {
      wait.answeredItself = true;
      return false;
    }
    if (onAskRetry) onAskRetry();
    if (retryAnswers.empty()) return false;
    bool answer = retryAnswers.front();
    retryAnswers.pop_front();
    return answer;
  }
  bool ConfirmWarning(const std::string& text, BoxWait& wait) override {
    confirmations.push_back(text);
    waits.push_back(wait.seconds);
    if (window && window->Terminated()) return false;
    if (confirmAnswers.empty()) return true;
    bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }

  std::vector<std::string> errors;
  std::vector<int> waits;     // the time limit each box was given, in the order they were shown
  bool answerItself = false;  // a box given a time limit lets it run out (its safe answer)
  std::vector<std::string> retryPrompts;
  std::deque<bool> retryAnswers;  // true = Retry; empty queue answers Cancel
  std::function<void()> onAskRetry;
  std::vector<std::string> confirmations;
  std::deque<bool> confirmAnswers;      // true = OK; empty queue answers OK
  const IMainWindow* window = nullptr;  // when set, a terminated window makes it answer Cancel
};

class FakeDialer : public IDialer {
 public:
  void Dial(const std::string& entry) override { calls.push_back("dial:" + entry); }
  void HangUp(const std::string& entry) override { calls.push_back("hangup:" + entry); }
  std::string MissingProgram() const override { return missing; }
  std::vector<std::string> calls;
  std::string missing;  // the dialer program taken as missing; empty: there
};

class FakeIcmp : public IIcmpEcho {
 public:
  EchoResult Echo(const std::string& host, int timeoutMs) override {
    hosts.push_back(host);
    lastTimeoutMs = timeoutMs;
    if (results.empty()) return defaultResult;
    EchoResult r = results.front();
    results.pop_front();
    return r;
  }
  std::vector<std::string> hosts;
  int lastTimeoutMs = 0;
  std::deque<EchoResult> results;
  EchoResult defaultResult = EchoResult::Failed;
};

// Runs for activePolls queries of StillActive(). Its wait takes one turn per query that finds
// it running, handling the window's messages each turn (the test's window closes there), and
// ends when the window has been closed.
class FakeProcess : public IProcess {
 public:
  FakeProcess(int activePolls, std::string startError, IMainWindow* window, int* waitTurns,
              int exitCode = 0)
      : remaining_(startError.empty() ? activePolls : 0),
        startError_(std::move(startError)),
        window_(window),
        waitTurns_(waitTurns),
        exitCode_(exitCode) {}
  bool StillActive() override { return remaining_-- > 0; }
  bool WaitForEnd() override {
    for (;;) {
      if (!StillActive()) return true;
      ++*waitTurns_;
      if (window_) window_->ProcessMessages();
      if ((window_ && window_->Terminated()) || CloseRequested()) return false;
    }
  }
  std::string StartError() const override { return startError_; }
  int ExitCode() const override { return startError_.empty() && remaining_ < 0 ? exitCode_ : -1; }

 private:
  int remaining_;
  std::string startError_;
  IMainWindow* window_;
  int* waitTurns_;
  int exitCode_;
};

class FakeProcessRunner : public IProcessRunner {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> args;
  };
  std::unique_ptr<IProcess> Start(const std::string& program,
                                  const std::vector<std::string>& args) override {
    started.push_back({program, args});
    if (onStart && startError.empty()) onStart(program, args);
    return std::make_unique<FakeProcess>(activePolls, startError, window, &waitTurns, exitCode);
  }
  void StartHiddenScript(const std::string& scriptPath) override { scripts.push_back(scriptPath); }

  std::vector<Started> started;
  std::vector<std::string> scripts;
  IMainWindow* window = nullptr;  // whose messages the wait handles
  int waitTurns = 0;              // turns the waits took while a process ran
  int activePolls = 0;            // how many StillActive() queries answer true
  int exitCode = 0;               // what a started program ends with
  // Not empty: every start fails for this reason (onStart is not run, nothing is active).
  std::string startError;
  // Runs at the start: lets a test act as the started program (write its log, ...).
  std::function<void(const std::string&, const std::vector<std::string>&)> onStart;
};

// A scripted FTP server as the client would see it.
class FakeFtp : public IFtpClient {
 public:
  struct RemoteFile {
    std::string content;
    TDateTime date = 0;  // 0: MDTM refused
    bool sizeKnown = true;
    bool failRetrieve = false;
    int64_t breakAfter = -1;         // >= 0: the transfer breaks once this many bytes came
    int breakTimes = -1;             // how many transfers break so; -1: every one
    bool dropAfterRetrieve = false;  // the server closes the connection after a transfer
    bool refuseRest = false;         // "REST" is answered 502
    bool transient = false;          // failRetrieve and breakAfter fail as the network does
    int brokenDateQueries = 0;       // so many date queries the network breaks; -1: every one
  };

  void SetOnWork(std::function<void(int64_t)> h) override { onWork_ = std::move(h); }
  void SetOnAfterGet(std::function<void()> h) override { onAfterGet_ = std::move(h); }
  void QuitAndClose() override;
  void ConnectAndLogin(const std::string& host, int port, const std::string& user,
                       const std::string& password, const FtpSessionOptions& options) override;
  bool IsConnected() override { return connected_; }
  std::string LastReplyText() const override { return lastReply_; }
  int64_t QueryRemoteSize(const std::string& path) override;
  TDateTime QueryRemoteDate(const std::string& path) override;
  int64_t RetrieveFile(const std::string& remotePath, const std::string& localPath,
                       int64_t expectedSize, int64_t restartAt) override;
  void SetRateLimit(int64_t bytesPerSecond) override { rateLimit = bytesPerSecond; }
  int64_t rateLimit = 0;  // what the window asked for last
  // Stored files land in files (content only); a path in refused is refused like a 553.
  void StoreFile(const std::string& remotePath, const std::string& bytes) override;
  void RenameRemoteFile(const std::string& from, const std::string& to) override;

  // Accounts by host: user and password that log in.
  struct Account {
    std::string user, password;
    int failsFirst = 0;  // so many logins fail first, as a line that drops fails them
  };
  std::map<std::string, Account> accounts;
  std::map<std::string, RemoteFile> files;  // by remote path
  std::vector<std::string> commands;        // what went on the wire, in order ("MDTM x", ...)
  int64_t blockSize = 4096;                 // bytes per OnWork report
  FtpSessionOptions lastOptions;            // what the latest login was asked to do
  std::vector<std::string> refused;         // paths that STOR, RNFR or RNTO refuse

 private:
  std::function<void(int64_t)> onWork_;
  std::function<void()> onAfterGet_;
  bool connected_ = false;
  std::string lastReply_;
};

// A TfMain on fakes, in a temporary program folder holding config.ini and language.ini.
struct FakeMain {
  explicit FakeMain(const std::string& configText = "", const std::string& languageText = "",
                    std::vector<std::string> args = {});
  TfMain& Main() { return *main; }
  std::string ConfigPath() const { return dir.File("config.ini"); }

  TempDir dir;
  FakeWindow window;
  FakeBoxes boxes;
  FakeDialer dialer;
  FakeFtp ftp;
  FakeIcmp icmp;
  FakeProcessRunner processes;
  RegionalForms forms;  // "dd.MM.yyyy" + "H:mm:ss"
  std::unique_ptr<TfMain> main;
};
