/*
 * Writes a configuration and a language file to a temporary folder and builds TfMain over fakes
 * and an FtpClient on system sockets. It starts in section Shop and marked online, so a test can
 * call any step directly.
 */
#pragma once
// A window on fakes whose FTP client is the real one, for the login, freshness check and
// download against a server on 127.0.0.1.

#include <memory>
#include <string>
#include <vector>

#include "platform/portable/ftp_client.h"
#include "tests/fakes/fakes.h"

struct RealMain {
  RealMain(const std::string& config, const std::string& language, FtpTimeouts timeouts = {})
      : ftp(*sockets, timeouts) {
    WriteFileBytes(dir.File("config.ini"), config);
    WriteFileBytes(dir.File("language.ini"), language);
    main = std::make_unique<TfMain>(TfMainDeps{
        window, boxes, dialer, ftp, icmp, processes, forms, dir.File("exchange-agent"), {}});
    main->ConfigIni = std::make_unique<TIniFile>(dir.File("config.ini"), forms);
    main->LanguageIni = std::make_unique<TIniFile>(dir.File("language.ini"), forms);
    main->LangSection = "ua";
    main->CurrentSection = "Shop";
    main->IsOnline = true;
  }
  // Ends the session while sockets and fakes still exist.
  ~RealMain() { ftp.QuitAndClose(); }
  TfMain& Main() { return *main; }
  std::vector<std::string> Log() const { return window.log.items; }

  TempDir dir;
  FakeWindow window;
  FakeBoxes boxes;
  FakeDialer dialer;
  // Stands before ftp, whose initialiser dereferences it; members are initialised in declaration
  // order.
  std::unique_ptr<ISocketFactory> sockets = NewSystemSockets();
  FtpClient ftp;
  FakeIcmp icmp;
  FakeProcessRunner processes;
  RegionalForms forms;
  // Declared last, so destroyed first, before the objects handed to it.
  std::unique_ptr<TfMain> main;
};
