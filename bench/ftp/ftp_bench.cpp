// One download through the window's own path (login, DownloadFile with progress, completion),
// with the real FTP client, for the throughput comparison in bench/ftp/run.sh.
//   ftp_bench HOST:PORT USER PASSWORD REMOTE_PATH LOCAL_PATH
// Prints the seconds of the download itself, the number of progress reports and repaints, and
// the peak resident set size of the process.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/portable/ftp_client.h"
#include "tests/fakes/fakes.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: ftp_bench HOST:PORT USER PASSWORD REMOTE_PATH LOCAL_PATH\n";
    return 2;
  }
  const std::string folder = std::filesystem::temp_directory_path().string() + "/ea-ftp-bench/";
  std::filesystem::create_directories(folder);
  {
    std::ofstream config(folder + "config.ini", std::ios::binary | std::ios::trunc);
    config << "[Bench]\r\nSectionName=Bench\r\nRemoteSystem=" << argv[1]
           << "\r\nSystemUser=" << argv[2] << "\r\nSystemPassword=" << argv[3] << "\r\n";
    std::ofstream language(folder + "language.ini", std::ios::binary | std::ios::trunc);
    language << "[ua]\r\nFTPReceived=Received\r\nFTPAllSize=of\r\nDownloading=Downloading\r\n"
                "ErrorDownloading=Error\r\nFTPAuthorizeError=Login failed\r\n";
  }

  FakeWindow window;
  int64_t reports = 0;
  FakeBoxes boxes;
  FakeDialer dialer;
  FakeIcmp icmp;
  FakeProcessRunner processes;
  RegionalForms forms;
  auto sockets = NewSystemSockets();
  FtpClient ftp(*sockets);
  TfMain main(TfMainDeps{
      window, boxes, dialer, ftp, icmp, processes, forms, folder + "exchange-agent", {}});
  ftp.SetOnWork([&](int64_t n) {
    ++reports;
    main.IdFTPWork(n);
  });
  main.ConfigIni = std::make_unique<TIniFile>(folder + "config.ini", forms);
  main.LanguageIni = std::make_unique<TIniFile>(folder + "language.ini", forms);
  main.LangSection = "ua";
  main.CurrentSection = "Bench";
  main.IsOnline = true;

  if (!main.Authorize()) {
    for (const auto& line : window.log.items) std::cerr << line << "\n";
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  main.DownloadFile(argv[4], argv[5]);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ftp.QuitAndClose();
  if (window.log.items.size() != 1) {
    for (const auto& line : window.log.items) std::cerr << line << "\n";
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f reports=%lld repaints=%d status=\"%s\" peak_rss_kib=%ld\n", seconds,
              static_cast<long long>(reports), window.processMessagesCalls,
              window.status.Text().c_str(), usage.ru_maxrss);
  std::filesystem::remove_all(folder);
  return 0;
}
