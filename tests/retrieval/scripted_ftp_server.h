#pragma once
// A scripted FTP server on 127.0.0.1, run in a thread of the test: each accepted control
// connection is handed to the test's script, which plays the server's side line by line. Built
// on the same socket layer as the client, so it runs in both builds.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable/ftp_client.h"
#include "platform/socket.h"

// Client waits that a scripted server, which answers at once, never comes near, even on a
// machine so loaded that an answer takes seconds (under Wine every socket call goes through
// its server). A case must never pass or fail by how fast the machine happens to be.
FtpTimeouts PatientTimeouts();
// The patient waits with one of them cut short, for a case in which that wait is to run out
// (the server stays silent there): the case then takes a second, not the patient length.
FtpTimeouts RunningOut(int FtpTimeouts::*wait);
// How long a script waits for the client to close after it has given up on a wait of its own.
constexpr int kClientCloseWaitMs = 15000;

class FtpSession {
 public:
  FtpSession(ISocketFactory& sockets, std::unique_ptr<ISocket> control);

  // Sends text as it is (the script writes the CR LF itself) or one line with CR LF added.
  void Raw(const std::string& text);
  void Say(const std::string& line) { Raw(line + "\r\n"); }
  // The next command line, without CR LF; raises when none comes within a few seconds.
  std::string Next();
  // Reads the next command, raises unless its verb is `verb`; returns its argument.
  std::string Expect(const std::string& verb);
  // The same, and raises unless the argument is `argument`.
  void Expect(const std::string& verb, const std::string& argument);
  // Greeting, USER, PASS, TYPE I with the usual replies.
  void Login();
  // What follows USER in Login: 331, PASS, 230, TYPE I, 200.
  void FinishLogin();
  // Sends text `times` times, pausing pauseMs between, for as long as the client takes it in.
  // False once it no longer does (it closed the connection or stopped reading).
  bool Flood(const std::string& text, int times, int pauseMs = 0);
  // Expects "PORT", remembers the address and answers 200.
  void AcceptPort();
  // Expects "PASV", listens on 127.0.0.1 and answers 227 with the port, naming an address of
  // its own (the client must connect to the control connection's peer instead).
  void AcceptPasv(const std::string& announcedAddress = "127,0,0,2");
  // The data connection: accepted at the last "PASV" when there was one, else opened to the
  // address of the last "PORT".
  std::unique_ptr<ISocket> OpenData();
  // Opens the data connection to the address of the last "PORT", from fromAddress when given.
  std::unique_ptr<ISocket> ConnectData(const std::string& fromAddress = {});
  // Sends data, ends the sending side and waits until the client closes its side: the server
  // then knows that the client did not wait for the final reply first.
  void SendDataAndAwaitClose(ISocket& data, const std::string& bytes);
  // True once the client has closed the control connection (waits up to timeoutMs).
  bool ClientClosed(int timeoutMs);
  // Serves commands until "QUIT" or the client's close: SIZE, MDTM, PORT, PASV, REST, RETR,
  // TYPE, NOOP.
  static constexpr int64_t kTrueSize = -2;
  struct File {
    std::string content;
    std::string mdtm;                // empty: MDTM refused
    int64_t sizeAnswer = kTrueSize;  // what SIZE says: the content's length, -1 refused, or this
    std::string intruder = {};       // when set, a forged copy is offered first from this address
    // >= 0: a transfer sends this many bytes, closes the data connection and answers 426, as a
    // line that drops does.
    int64_t cutAfter = -1;
    // "REST" is answered 502 (REST names no file: on this connection, when any file says so).
    bool refuseRest = false;
    // When set, MDTM gives this date once a transfer of the file has begun: a new package was
    // published while it was being fetched.
    std::string mdtmOnceFetched = {};
  };
  void Serve(const std::map<std::string, File>& files);

  ISocket& Control() { return *control_; }

 private:
  void TakePort(const std::string& argument);
  void TakePasv(const std::string& announcedAddress);

  ISocketFactory& sockets_;
  std::unique_ptr<ISocket> control_;
  std::string inbox_;
  std::string dataHost_;
  int dataPort_ = 0;
  std::unique_ptr<IListener> passive_;
};

class ScriptedFtpServer {
 public:
  using Script = std::function<void(FtpSession& session, int connection)>;
  // Runs script for each connection, one after the other, up to `connections` of them.
  explicit ScriptedFtpServer(Script script, int connections = 1);
  ~ScriptedFtpServer();

  int Port() const { return port_; }
  // Waits for the scripts to end; returns what went wrong in them (empty when nothing did).
  std::string Finish();
  // Every command line received, in order, over all connections.
  std::vector<std::string> Commands() const;
  // Each data transfer that Serve made: from where in the file, how many bytes it sent, and
  // how long from the open data connection to the client's close.
  struct DataTransfer {
    std::string path;
    int64_t offset = 0;
    int64_t sent = 0;
    double seconds = 0;
  };
  std::vector<DataTransfer> Transfers() const;

 private:
  void Run(Script script, int connections);

  std::unique_ptr<ISocketFactory> sockets_;
  std::unique_ptr<IListener> listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string failure_;
  friend class FtpSession;
  static thread_local ScriptedFtpServer* current_;
  std::vector<std::string> commands_;
  std::vector<DataTransfer> transfers_;
};

// A port on 127.0.0.1 on which nothing listens (connecting there is refused).
int RefusingPort();
// Whether a connection to 127.0.0.1 can be made from address (not every system lets a program
// use the loopback addresses beyond 127.0.0.1).
bool CanConnectFrom(const std::string& address);
