#include "tests/fakes/fakes.h"

#include <algorithm>
#include <stdexcept>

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
  if (it == files.end() || !it->second.sizeKnown) return -1;
  return static_cast<int64_t>(it->second.content.size());
}

TDateTime FakeFtp::QueryRemoteDate(const std::string& path) {
  if (!connected_) throw std::runtime_error("not connected");
  commands.push_back("MDTM " + path);
  auto it = files.find(path);
  const TDateTime date = it == files.end() ? 0 : it->second.date;
  lastReply_ = date == 0 ? "Could not get file time.\r\n" : "20260101000000\r\n";
  return date;
}

void FakeFtp::RetrieveFile(const std::string& remotePath, const std::string& localPath,
                           int64_t expectedSize) {
  if (!connected_) throw std::runtime_error("not connected");
  commands.push_back("RETR " + remotePath);
  auto it = files.find(remotePath);
  if (it == files.end()) throw std::runtime_error("550 no such file");
  WriteFileBytes(localPath, "");
  if (it->second.failRetrieve) throw std::runtime_error("426 transfer aborted");
  const std::string& content = it->second.content;
  int64_t done = 0;
  while (done < static_cast<int64_t>(content.size())) {
    done = std::min<int64_t>(done + blockSize, static_cast<int64_t>(content.size()));
    if (onWork_) onWork_(done);
    if (it->second.breakAfter >= 0 && done >= it->second.breakAfter)
      throw std::runtime_error("426 Connection closed; transfer aborted.");
  }
  WriteFileBytes(localPath, content);
  if (expectedSize >= 0 && expectedSize != static_cast<int64_t>(content.size()))
    throw std::runtime_error("length differs from the size given");
  if (onAfterGet_) onAfterGet_();
  if (it->second.dropAfterRetrieve) connected_ = false;
}

void FakeFtp::StoreFile(const std::string& remotePath, const std::string& bytes) {
  if (!connected_) throw std::runtime_error("not connected");
  commands.push_back("STOR " + remotePath);
  if (std::find(refused.begin(), refused.end(), remotePath) != refused.end())
    throw std::runtime_error("553 Could not create file.");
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
  files[to] = it->second;
  files.erase(from);
}

FakeMain::FakeMain(const std::string& configText, const std::string& languageText,
                   std::vector<std::string> args) {
  if (!configText.empty()) WriteFileBytes(dir.File("config.ini"), configText);
  if (!languageText.empty()) WriteFileBytes(dir.File("language.ini"), languageText);
  boxes.window = &window;
  main = std::make_unique<TfMain>(TfMainDeps{window, boxes, dialer, ftp, icmp, processes, forms,
                                             dir.File("exchange-agent"), std::move(args)});
  window.SetEvents(main.get());
}
