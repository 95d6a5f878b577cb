// The window's login and download over passive mode and FTP over TLS, with the real client,
// against real servers on 127.0.0.1 started by the test fixture (ftps_test_servers.sh):
// pyftpdlib showing each of the tests' certificates, a clear-text pyftpdlib, and vsftpd over
// explicit and implicit TLS. In the folder named by EA_FTPS_SERVERS, "info" holds the ports and
// the certificates' fingerprints, "certs/ca.pem" is the tests' own authority, which only the
// cases that say so trust (the program itself trusts the system's store alone).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "retrieval/partial_download.h"
#include "tests/retrieval/real_main.h"
#include "tests/retrieval/test_package.h"
#include "tests/tls/resumption_gap.h"

namespace {

std::string Fixture() {
  const char* folder = std::getenv("EA_FTPS_SERVERS");
  return folder == nullptr ? std::string() : folder;
}

const std::map<std::string, std::string>& Info() {
  static const auto info = [] {
    std::map<std::string, std::string> values;
    std::ifstream in(Fixture() + "/info");
    std::string line;
    while (std::getline(in, line)) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
  }();
  return info;
}

bool Has(const std::string& key) { return Info().count(key) != 0; }

// One section's way to its server, and what must come of it.
struct Case {
  const char* why;
  const char* endpoint;
  const char* keys;          // Passive and Security lines
  const char* pin;           // certificate whose fingerprint is ServerCertificate; "" for none
  bool trustTestCa;          // the client trusts the tests' authority besides the system's
  const char* failure = "";  // part of the login's failure entry; "": it downloads
  // The package's first bytes wait from a transfer that broke off: the download goes on with
  // REST over this way to the server.
  bool resume = false;
};

constexpr size_t kHeld = 300001;

class FtpsIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Fixture().empty() || Info().empty())
      GTEST_SKIP() << "EA_FTPS_SERVERS names no running test servers";
  }

  // vsftpd demands that data connections resume the control connection's session, which a
  // system's TLS that cannot resume never does: there its twin that does not demand it serves.
  static std::string Endpoint(const std::string& name) {
    if (name.rfind("vsftpd", 0) == 0 && !TlsResumptionGap().empty()) return name + "-noreuse";
    return name;
  }

  void Run(const Case& c) {
    SCOPED_TRACE(c.why);
    const std::string endpoint = Endpoint(c.endpoint);
    ASSERT_TRUE(Has("port." + endpoint)) << endpoint;
    const bool vsftpd = endpoint.rfind("vsftpd", 0) == 0;
    std::string config =
        "[Shop]\r\nSectionName=Shop 1\r\nRemoteSystem=localhost:" + Info().at("port." + endpoint) +
        "\r\n" +
        (vsftpd ? "SystemUser=anonymous\r\nSystemPassword=guest\r\n"
                : "SystemUser=exchange\r\nSystemPassword=s3cret\r\n") +
        c.keys;
    if (*c.pin != '\0')
      config += "ServerCertificate=" + Info().at(std::string("fingerprint.") + c.pin) + "\r\n";
    RealMain m(config, kIntegrationLanguage);
    if (c.trustTestCa) m.ftp.SetExtraCaFile(Fixture() + "/certs/ca.pem");

    const bool loggedIn = m.Main().Authorize();
    if (*c.failure != '\0') {
      EXPECT_FALSE(loggedIn);
      ASSERT_EQ(m.Log().size(), 1u);
      EXPECT_EQ(m.Log()[0].rfind("Login failed: ", 0), 0u) << m.Log()[0];
      EXPECT_NE(m.Log()[0].find(c.failure), std::string::npos) << m.Log()[0];
      EXPECT_EQ(m.Log()[0].find("s3cret"), std::string::npos);
      EXPECT_FALSE(m.Main().IsOnline);
      return;
    }
    ASSERT_TRUE(loggedIn) << (m.Log().empty() ? "" : m.Log()[0]);
    const std::string local = m.dir.File("pkg.zip");
    std::vector<std::string> resumed;
    if (c.resume) {
      WriteFileBytes(local + ".part", PackageBytes().substr(0, kHeld));
      ASSERT_TRUE(KeepPartialDownload(local, PackageLocalTime(),
                                      static_cast<int64_t>(PackageBytes().size())));
      resumed.push_back("Resuming Shop 1, " + std::to_string(kHeld));
    }
    m.Main().DownloadFile("/out/pkg.zip", local);
    const std::string date = DateTimeToText(PackageLocalTime(), m.forms);
    std::vector<std::string> logged{date + " Downloading Shop 1  " + local};
    logged.insert(logged.end(), resumed.begin(), resumed.end());
    // A refused REST would add its line; appended without one, the package would be too long.
    EXPECT_EQ(m.Log(), logged);
    EXPECT_FALSE(std::filesystem::exists(local + ".part.info"));
    EXPECT_TRUE(ReadFileBytes(local) == PackageBytes());
    EXPECT_TRUE(m.Main().ConfigIni->ReadBool("Shop", "NeedLoad", false));
    EXPECT_EQ(m.Main().ConfigIni->ReadString("Shop", "LastDownLoaded", ""), date);
    EXPECT_EQ(m.window.status.Text(), "Received 683Kb,total 683Kb");
    EXPECT_EQ(m.window.progress.Position(), 683);
  }
};

constexpr const char* kExplicit = "Security=explicit\r\n";
constexpr const char* kExplicitPassive = "Security=explicit\r\nPassive=1\r\n";

// Every 227 reply of these servers names 127.0.0.2, where nothing listens: a passive download
// passes only by connecting to the control connection's peer.
TEST_F(FtpsIntegrationTest, PyftpdlibOverEachCertificateAndClearText) {
  const Case cases[] = {
      {"chain to the trusted authority, passive", "tls-good", kExplicitPassive, "", true},
      {"chain to the trusted authority, active", "tls-good", kExplicit, "", true},
      {"self-signed, pinned, passive", "tls-selfsigned", kExplicitPassive, "selfsigned", false},
      {"self-signed, pinned, active", "tls-selfsigned", kExplicit, "selfsigned", false},
      {"clear text, passive", "plain", "Passive=1\r\n", "", false},
      {"clear text, active, as of old", "plain", "", "", false},
      {"resumed, passive", "tls-good", kExplicitPassive, "", true, "", true},
      {"resumed, active", "tls-good", kExplicit, "", true, "", true},
      {"resumed in clear text, passive", "plain", "Passive=1\r\n", "", false, "", true},
      {"the system's store alone", "tls-good", kExplicitPassive, "", false,
       "the server's certificate is not trusted: install its authority on this computer or pin "
       "it in ServerCertificate (TLS certificate not trusted"},
      {"certificate for another name", "tls-wronghost", kExplicitPassive, "", true,
       "the server's certificate is for another name: check RemoteSystem (TLS host name mismatch"},
      {"self-signed, not pinned", "tls-selfsigned", kExplicitPassive, "", true,
       "TLS certificate not trusted"},
      {"self-signed, pin of another certificate", "tls-selfsigned", kExplicit, "good", true,
       "the server's certificate is not the one in ServerCertificate: check ServerCertificate "
       "(TLS certificate fingerprint mismatch"},
      {"expired", "tls-expired", kExplicitPassive, "", true,
       "the server's certificate has expired: the server needs a new one (TLS certificate "
       "expired"},
      {"server without TLS, explicit", "plain", kExplicitPassive, "", true,
       "the server refuses TLS: check Security (The server refuses TLS (AUTH TLS): "},
      {"server without TLS, implicit", "plain", "Security=implicit\r\n", "", true,
       "Login failed: Shop 1: the server does not speak TLS on this port: check Security (TLS "
       "handshake failed"},
      {"unknown Security", "tls-good", "Security=ssl\r\n", "", true,
       "Unknown Security value \"ssl\""},
  };
  for (const Case& c : cases) Run(c);
}

// vsftpd as servers run it: on this system's TLS its data connections must resume the control
// connection's session.
TEST_F(FtpsIntegrationTest, VsftpdExplicitAndImplicitPassiveAndActive) {
  if (!Has("port.vsftpd-explicit")) GTEST_SKIP() << "no vsftpd here (it needs root)";
  const Case cases[] = {
      {"explicit, passive", "vsftpd-explicit", kExplicitPassive, "", true},
      {"explicit, active", "vsftpd-explicit", kExplicit, "", true},
      {"implicit, passive", "vsftpd-implicit", "Security=implicit\r\nPassive=1\r\n", "", true},
      {"implicit, active, pinned", "vsftpd-implicit", "Security=implicit\r\n", "good", false},
      {"explicit, passive, resumed", "vsftpd-explicit", kExplicitPassive, "", true, "", true},
      {"implicit, active, resumed", "vsftpd-implicit", "Security=implicit\r\n", "", true, "", true},
      {"a clear-text login refused", "vsftpd-explicit", "Passive=1\r\n", "", true,
       "Anonymous sessions must use encryption."},
  };
  for (const Case& c : cases) Run(c);
  if (!TlsResumptionGap().empty())
    GTEST_SKIP() << TlsResumptionGap() << ": vsftpd ran with "
                 << "require_ssl_reuse=NO";
}

}  // namespace

namespace {

// The run report to a head office's vsftpd over TLS, passive and active, its data connections
// protected as for a download: stored whole and renamed into place. A vsftpd that lets the
// report be stored but not renamed leaves nothing under the final name, and says why.
TEST_F(FtpsIntegrationTest, RunReportGoesToVsftpdOverTlsOrTheRefusalIsLogged) {
  if (!Has("port.vsftpd-upload")) GTEST_SKIP() << "no vsftpd here (it needs root)";
  const struct {
    std::string endpoint;
    const char* keys;
    const char* file;
    bool uploaded;
  } cases[] = {
      {FtpsIntegrationTest::Endpoint("vsftpd-upload"), kExplicitPassive, "/reports/passive.json",
       true},
      {FtpsIntegrationTest::Endpoint("vsftpd-upload"), kExplicit, "/reports/active.json", true},
      {"vsftpd-norename", kExplicitPassive, "/reports/refused.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file));
    RealMain m("[Shop]\r\nSectionName=Shop 1\r\n[Report]\r\nRemoteSystem=localhost:" +
                   Info().at("port." + c.endpoint) +
                   "\r\nSystemUser=anonymous\r\nSystemPassword=guest\r\nRemoteFile=" + c.file +
                   "\r\n" + c.keys,
               kIntegrationLanguage);
    m.ftp.SetExtraCaFile(Fixture() + "/certs/ca.pem");
    m.Main().Sections = m.Main().ConfigIni->ReadSections();
    m.Main().UploadRunReport();
    ASSERT_EQ(m.Log().size(), 1u);
    const std::string stored = Fixture() + "/vsftpd-root" + c.file;
    if (c.uploaded) {
      EXPECT_EQ(m.Log()[0], std::string("Run report uploaded: ") + c.file);
      const std::string text = ReadFileBytes(stored);
      EXPECT_EQ(text.rfind("{\"version\":\"", 0), 0u) << text;
      EXPECT_EQ(text.back(), '\n') << "whole";
      EXPECT_EQ(m.Main().runStatus.Result(), RunResult::kSuccess);
    } else {
      EXPECT_EQ(m.Log()[0].rfind("Run report not uploaded: [Report]: 550 ", 0), 0u) << m.Log()[0];
      EXPECT_FALSE(std::filesystem::exists(stored));
      EXPECT_EQ(m.Main().runStatus.Result(), RunResult::kReportUploadFailed);
    }
  }
}

}  // namespace
