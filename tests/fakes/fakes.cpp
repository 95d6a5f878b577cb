/*
 * Plays an FTP server from in-memory tables and wires a TfMain to the fakes. A login looks its
 * host up in accounts and opens the session; size, date, transfer, store and rename calls throw
 * without one. What a call sends is appended to commands before most outcomes are decided, so a
 * failed attempt still leaves its trace. Failures come from flags and countdowns in the tables,
 * thrown as FtpTransientError for network trouble and as plain runtime_error for refusals.
 */
#include "tests/fakes/fakes.h"

#include <algorithm>
#include <stdexcept>

// Does nothing without a session, so QUIT appears in commands only where one was open.
void FakeFtp::QuitAndClose() {
  if (!connected_) return;
  commands.push_back("QUIT");
  connected_ = false;
  lastReply_ = "Goodbye.\r\n";
}

void FakeFtp::ConnectAndLogin(const std::string& host, int port, const std::string& user,
                              const std::string& password, const FtpSessionOptions& options) {
  lastOptions = options;
  commands.push_back("CONNECT " + host + ":" + std::to_string(port));
  lastReply_.clear();  // a reply of an earlier connection never stands for this one
  auto it = accounts.find(host);
  if (it == accounts.end()) throw std::runtime_error("host not found");
  // With failsFirst 2, two logins throw right after their CONNECT and the third reaches USER.
  if (it->second.failsFirst > 0) {
    --it->second.failsFirst;
    throw FtpTransientError("Connection timed out.");
  }
  lastReply_ = "Welcome.\r\n";
  commands.push_back("USER " + user);
  commands.push_back("PASS");  // the password never goes into a record that could be shown
  if (it->second.user != user || it->second.password != password) {
    lastReply_ = "Login incorrect.\r\n";
    throw std::runtime_error("530 Login incorrect.");
  }
  commands.push_back("TYPE I");
  lastReply_ = "Switching to Binary mode.\r\n";
  connected_ = true;
}

int64_t FakeFtp::QueryRemoteSize(const std::string& path) {
  if (!connected_) throw std::runtime_error("not connected");
  commands.push_back("SIZE " + path);
  auto it = files.find(path);
  // A missing file and an unknown size both give -1 rather than an exception.
  if (it == files.end() || !it->second.sizeKnown) return -1;
  return static_cast<int64_t>(it->second.content.size());
}

TDateTime FakeFtp::QueryRemoteDate(const std::string& path) {
  if (!connected_) throw std::runtime_error("not connected");
  commands.push_back("MDTM " + path);
  auto it = files.find(path);
  // A positive count runs down to 0 and then queries work; a negative one is never changed, so
  // every query breaks. The session is lost too, so a new login is needed before the next call.
  if (it != files.end() && it->second.brokenDateQueries != 0) {
    if (it->second.brokenDateQueries > 0) --it->second.brokenDateQueries;
    connected_ = false;
    throw FtpTransientError("Connection reset by peer.");
  }
  const TDateTime date = it == files.end() ? 0 : it->second.date;
  lastReply_ = date == 0 ? "Could not get file time.\r\n" : "20260101000000\r\n";
  return date;
}

int64_t FakeFtp::RetrieveFile(const std::string& remotePath, const std::string& localPath,
                              int64_t expectedSize, int64_t restartAt) {
  if (!connected_) throw std::runtime_error("not connected");
  auto it = files.find(remotePath);
  int64_t start = 0;
  if (restartAt > 0) {
    commands.push_back("REST " + std::to_string(restartAt));
    // A refused REST leaves start at 0: the whole file is sent, and the returned 0 tells the
    // caller so.
    if (it == files.end() || !it->second.refuseRest) start = restartAt;
  }
  commands.push_back("RETR " + remotePath);
  if (it == files.end()) throw std::runtime_error("550 no such file");
  const std::string& content = it->second.content;
  const auto fail = [&](const std::string& text) {
    if (it->second.transient) throw FtpTransientError(text);
    throw std::runtime_error(text);
  };
  std::string held =
      start > 0 ? ReadFileBytes(localPath).substr(0, static_cast<size_t>(start)) : std::string();
  // Cuts the local file back to the part being resumed, so a transfer that fails at once leaves
  // just that.
  WriteFileBytes(localPath, held);
  if (it->second.failRetrieve) fail("426 transfer aborted");
  int64_t done = start;
  while (done < static_cast<int64_t>(content.size())) {
    // With blockSize 4 and 11 bytes of content, done goes 4, 8, 11; resumed at 8, it is 11 at
    // once. The handler thus gets the total including the resumed part.
    done = std::min<int64_t>(done + blockSize, static_cast<int64_t>(content.size()));
    try {
      if (onWork_) onWork_(done);
    } catch (...) {
      // What arrived before the handler broke the transfer off is on the disk, as with the
      // real client.
      WriteFileBytes(localPath,
                     held + content.substr(held.size(), static_cast<size_t>(done) - held.size()));
      throw;
    }
    // Tested only at block ends: breakAfter 5 with blockSize 4 breaks at 8, with 8 bytes on disk.
    if (it->second.breakAfter >= 0 && done >= it->second.breakAfter && it->second.breakTimes != 0) {
      if (it->second.breakTimes > 0) --it->second.breakTimes;
      WriteFileBytes(localPath,
                     held + content.substr(held.size(), static_cast<size_t>(done) - held.size()));
      fail("426 Connection closed; transfer aborted.");
    }
  }
  // The min keeps substr from throwing when the held part is longer than the content.
  WriteFileBytes(localPath, held + content.substr(std::min(held.size(), content.size())));
  // A negative expectedSize skips the check. On a mismatch the file is already written, but
  // onAfterGet_ does not run.
  if (expectedSize >= 0 && expectedSize != static_cast<int64_t>(content.size()))
    throw std::runtime_error("length differs from the size given");
  if (onAfterGet_) onAfterGet_();
  if (it->second.dropAfterRetrieve) connected_ = false;
  return start;
}

void FakeFtp::StoreFile(const std::string& remotePath, const std::string& bytes) {
  if (!connected_) throw std::runtime_error("not connected");
  commands.push_back("STOR " + remotePath);
  if (std::find(refused.begin(), refused.end(), remotePath) != refused.end())
    throw std::runtime_error("553 Could not create file.");
  // Overwriting keeps the entry's date and flags; a new entry has date 0, so its date query is
  // refused.
  files[remotePath].content = bytes;
}

void FakeFtp::RenameRemoteFile(const std::string& from, const std::string& to) {
  if (!connected_) throw std::runtime_error("not connected");
  commands.push_back("RNFR " + from);
  auto it = files.find(from);
  if (it == files.end()) throw std::runtime_error("550 No such file.");
  commands.push_back("RNTO " + to);
  if (std::find(refused.begin(), refused.end(), to) != refused.end())
    throw std::runtime_error("553 Rename refused.");
  // The whole entry moves, flags included, replacing any at the target. Inserting into a std::map
  // leaves the iterator valid.
  files[to] = it->second;
  files.erase(from);
}

FakeMain::FakeMain(const std::string& configText, const std::string& languageText,
                   std::vector<std::string> args) {
  // An empty text leaves the file absent rather than empty.
  if (!configText.empty()) WriteFileBytes(dir.File("config.ini"), configText);
  if (!languageText.empty()) WriteFileBytes(dir.File("language.ini"), languageText);
  // Boxes and process waits share this window, so closing it cancels confirmations and ends waits.
  boxes.window = &window;
  processes.window = &window;
  // A fake's retries wait a millisecond, not the program's seconds.
  main = std::make_unique<TfMain>(TfMainDeps{window, boxes, dialer, ftp, icmp, processes, forms,
                                             dir.File("exchange-agent"), std::move(args),
                                             std::vector<int>{1}});
  window.SetEvents(main.get());
}
