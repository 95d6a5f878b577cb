/*
 * Plays the server side of runs that are closed in the middle of a wait, and builds the packages
 * and the configuration such a run needs. A row's script brings the client to one point of the FTP
 * dialogue, signals it, and then stays in the session until the client closes its connection, so
 * the close is what ends the wait. The replies must come in the order in which the client sends
 * its commands, because a script steps through them one by one. The last row signals nothing
 * itself: it serves a whole package, and the wait lies in what the program does after the
 * download.
 */
#include "tests/retrieval/close_wait_cases.h"

#include <thread>

#include "tests/loading/zip_writer.h"

namespace {

const char kMdtm[] = "20260102030405";
// Uses the same stamp as the files handed to Serve, so MDTM gives one date in the hand-written
// dialogue and in the served one.
const std::string kDate = std::string("213 ") + kMdtm;

// R's server up to its answer to "RETR": the freshness check's MDTM, then the download's SIZE,
// MDTM, PORT and RETR, as the client sends them.
void UpToTheTransfer(FtpSession& session, int64_t size) {
  session.Login();
  session.Expect("MDTM");
  session.Say(kDate);
  session.Expect("SIZE");
  session.Say("213 " + std::to_string(size));
  session.Expect("MDTM");
  session.Say(kDate);
  session.AcceptPort();
  session.Expect("RETR");
  // The 150 goes out before a data connection exists; the caller decides whether one follows.
  session.Say("150 Opening BINARY mode data connection");
}

// What ClientClosed returns is dropped here: the script just has to keep the session open up to
// that point.
void HoldUntilTheClientGoes(FtpSession& session) { session.ClientClosed(kClientCloseWaitMs); }

}  // namespace

// Both packages hold one entry of the same name with a text of eight characters, so the contents
// tell them apart, not the entry's name or length.
std::string OldPackage() { return BuildZip({{"data.txt", "old rows", {}, false}}); }
std::string NewPackage() { return BuildZip({{"data.txt", "new rows", {}, false}}); }

void ServeS(FtpSession& session) {
  session.Login();
  session.Serve({{"/out/s.zip", {NewPackage(), kMdtm}}});
}

// Works on text with CRLF line ends. The break that closes the section's line also serves as the
// one before its first key, and a key must fill its line from the break to "=", so "Top" does not
// match inside "LaptopTop=".
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  const size_t at = text.find("[" + section + "]\r\n");
  if (at == std::string::npos) return "<missing>";
  const size_t end = text.find("\r\n[", at + 1);
  size_t found = text.find("\r\n" + key + "=", at);
  // In the last section end is npos, so a key found there passes the comparison; a key found past
  // end belongs to a later section.
  if (found == std::string::npos || found > end) return "<missing>";
  // Skips the key, the two characters of the line break before it and the "=": 6 for "Top".
  found += key.size() + 3;
  // A last line without a break makes the length huge, and substr cuts it at the end of the text.
  return text.substr(found, text.find("\r\n", found) - found);
}

const std::vector<CloseWaitCase>& CloseWaitCases() {
  static const std::vector<CloseWaitCase> cases = {
      {"NoGreeting", "",
       [](FtpSession& session, const std::function<void()>& reached) {
         reached();
         HoldUntilTheClientGoes(session);
       }},
      {"NoReplyToPass", "",
       [](FtpSession& session, const std::function<void()>& reached) {
         session.Say("220 ready");
         session.Expect("USER");
         session.Say("331 password please");
         session.Expect("PASS");
         reached();
         HoldUntilTheClientGoes(session);
       }},
      {"DataConnectionOpenWithoutBytes", "",
       [](FtpSession& session, const std::function<void()>& reached) {
         UpToTheTransfer(session, 1000);
         // The connection stays open as long as this local lives, which is until the client has
         // gone.
         const std::unique_ptr<ISocket> data = session.OpenData();
         reached();
         HoldUntilTheClientGoes(session);
       }},
      {"NoDataConnection", "",
       [](FtpSession& session, const std::function<void()>& reached) {
         UpToTheTransfer(session, 1000);
         reached();
         HoldUntilTheClientGoes(session);
       }},
      {"SlowTransfer", "",
       [](FtpSession& session, const std::function<void()>& reached) {
         // 50 KiB/s of a package of 4 MiB: it would take well over a minute.
         UpToTheTransfer(session, int64_t{4} << 20);
         const std::unique_ptr<ISocket> data = session.OpenData();
         const std::string block(1024, 'x');
         bool first = true;
         try {
           // 4000 blocks of 1024 bytes are 4,096,000, less than the 4,194,304 announced, so the
           // transfer stays incomplete even if the loop runs out, after at least 80 s.
           for (int i = 0; i < 4000; ++i) {
             data->WriteAll(block.data(), block.size(), 5000);
             // Signals after the first block is written, so the close meets a transfer under way.
             if (first) reached();
             first = false;
             std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the line's pace
           }
         } catch (const std::exception&) {
           // The client dropped the transfer.
         }
         HoldUntilTheClientGoes(session);
       }},
      {"FastTransfer", "",
       [](FtpSession& session, const std::function<void()>& reached) {
         // As fast as the line goes: the client never has to wait for data, so only a look
         // for the close between blocks can end the transfer before its end.
         constexpr int64_t kSize = int64_t{256} << 20;
         UpToTheTransfer(session, kSize);
         const std::unique_ptr<ISocket> data = session.OpenData();
         const std::string block(256 * 1024, 'y');
         try {
           for (int64_t sent = 0; sent < kSize; sent += static_cast<int64_t>(block.size())) {
             data->WriteAll(block.data(), block.size(), 5000);
             if (sent == 0) reached();
           }
           // Comes after all 1024 blocks of 256 KiB, when the client has not dropped the transfer.
           data->ShutdownSend();
         } catch (const std::exception&) {
           // The client dropped the transfer.
         }
         HoldUntilTheClientGoes(session);
       }},
      {"TlsHandshakeStalls", "Security=explicit\r\n",
       [](FtpSession& session, const std::function<void()>& reached) {
         session.Say("220 ready");
         session.Expect("AUTH");
         session.Say("234 go ahead");
         // The client's hello is taken in and never answered.
         reached();
         HoldUntilTheClientGoes(session);
       }},
      {"OneCRunning", "",
       [](FtpSession& session, const std::function<void()>&) {
         session.Login();
         session.Serve({{"/out/r.zip", {NewPackage(), kMdtm}}});
       },
       true},
  };
  return cases;
}

// rKeys stands between the last key of R and the header of S, so a row's keys must end in a line
// break themselves; an empty string adds nothing.
std::string CloseWaitConfig(const CloseWaitCase& c, const std::string& folder, char sep,
                            const std::string& oneC, const std::string& db, const std::string& db2,
                            int rPort, int sPort) {
  const auto server = [](int port) {
    return "RemoteSystem=127.0.0.1:" + std::to_string(port) +
           "\r\nSystemUser=u\r\nSystemPassword=p\r\n";
  };
  return "[General]\r\nLanguage=en\r\nTop=40\r\nLeft=50\r\nPingHost=127.0.0.1\r\n"
         "ConnectTo=ea-test-no-such-line\r\nPathTo1Cexe=" +
         oneC + "\r\n" + "[R]\r\nSectionName=R\r\n" + server(rPort) +
         "FromFile=/out/r.zip\r\nToFile=" + folder + sep + "r.zip\r\nPathToDB=" + db + "\r\n" +
         c.rKeys + "[S]\r\nSectionName=S\r\n" + server(sPort) +
         "FromFile=/out/s.zip\r\nToFile=" + folder + sep + "s.zip\r\nPathToDB=" + db2 + "\r\n";
}
