// The TLS stream of each system against real TLS servers on 127.0.0.1 (tls_test_server.py,
// started by the test fixture with certificates made afresh by make_test_certs.sh). In the
// folder named by EA_TLS_SERVERS, "info" holds their ports and the certificates' fingerprints,
// "certs/ca.pem" is the tests' own authority.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/socket.h"
#include "platform/tls.h"
#include "tests/tls/resumption_gap.h"

namespace {

std::string Fixture() {
  const char* folder = std::getenv("EA_TLS_SERVERS");
  return folder == nullptr ? std::string() : folder;
}

std::map<std::string, std::string> LoadInfo() {
  std::map<std::string, std::string> info;
  if (Fixture().empty()) return info;
  std::ifstream in(Fixture() + "/info");
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) info[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return info;
}

const std::map<std::string, std::string>& Info() {
  static const auto info = LoadInfo();
  return info;
}

std::string Fingerprint(const std::string& certificate) {
  return Info().at("fingerprint." + certificate);
}

std::string KeyPin(const std::string& certificate) { return Info().at("keypin." + certificate); }

// The key pin with the last byte of its digest changed (the lowest bit the last base64 digit
// carries before the padding).
std::string LastByteChanged(const std::string& keyPin) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string changed = keyPin;
  char& last = changed[changed.size() - 2];
  last = kDigits[kDigits.find(last) ^ 4];
  return changed;
}

std::string TestCa() { return Fixture() + "/certs/ca.pem"; }

TlsPeer Trusting(const std::string& hostName) { return TlsPeer{hostName, {}, TestCa()}; }

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Info().empty()) GTEST_SKIP() << "no TLS test servers (EA_TLS_SERVERS)";
  }

  std::unique_ptr<ITlsSocket> Open(const std::string& endpoint, const TlsPeer& peer,
                                   TlsSessionCache* cache = nullptr, int timeoutMs = 10000) {
    auto plain = sockets_->Connect("127.0.0.1", std::stoi(Info().at("port." + endpoint)), 5000);
    return StartTls(std::move(plain), peer, cache, timeoutMs);
  }

  // The failure's text, or "" when the handshake passed.
  std::string Failure(const std::string& endpoint, const TlsPeer& peer) {
    try {
      Open(endpoint, peer);
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  std::unique_ptr<ISocketFactory> sockets_ = NewSystemSockets();
};

// Takes the stream's bytes line by line, keeping what came after a line.
struct Lines {
  explicit Lines(ISocket& s) : socket(s) {}
  std::string Next() {
    for (;;) {
      const size_t end = inbox.find('\n');
      if (end != std::string::npos) {
        std::string line = inbox.substr(0, end);
        inbox.erase(0, end + 1);
        return line;
      }
      if (!More()) return inbox.empty() ? "<end>" : "<end after " + inbox + ">";
    }
  }
  std::string Bytes(size_t count) {
    while (inbox.size() < count)
      if (!More()) break;
    std::string bytes = inbox.substr(0, count);
    inbox.erase(0, bytes.size());
    return bytes;
  }
  bool More() {
    char block[4096];
    const size_t n = socket.Read(block, sizeof block, 10000);
    inbox.append(block, n);
    return n > 0;
  }
  ISocket& socket;
  std::string inbox;
};

std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

TEST(TlsFingerprintText, ReadsEveryWrittenFormAndRefusesAnyOther) {
  const std::string upper =
      "27:AD:D3:4F:80:59:51:B3:A8:8E:D1:8D:42:1C:B5:29:C5:72:C4:13:30:4F:A5:B5:E8:19:ED:9B:FF:"
      "A9:3E:63";
  std::string bare;
  for (const char c : upper)
    if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string bytes = ParseSha256Fingerprint(upper);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x27);
  EXPECT_EQ(static_cast<unsigned char>(bytes[31]), 0x63);
  EXPECT_EQ(ParseSha256Fingerprint(bare), bytes);
  EXPECT_EQ(FormatFingerprint(bytes), upper);

  const struct {
    const char* why;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"one digit short", bare.substr(1)},
      {"one digit too many", bare + "0"},
      {"not hex", "g" + bare.substr(1)},
      {"colon out of place", "2:7AD" + upper.substr(5)},
      {"trailing colon", upper + ":"},
      {"SHA-1 length", upper.substr(0, 59)},
      {"blank inside", upper.substr(0, 2) + " " + upper.substr(3)},
  };
  for (const auto& c : bad) {
    try {
      ParseSha256Fingerprint(c.text);
      ADD_FAILURE() << c.why << ": taken as a fingerprint";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("is no SHA-256 fingerprint"), std::string::npos)
          << c.why << ": " << e.what();
    }
  }
}

// The fingerprint with its last hex digit changed: a pin that differs in its last byte only.
std::string LastHexDigitChanged(std::string fingerprint) {
  fingerprint.back() = fingerprint.back() == '0' ? '1' : '0';
  return fingerprint;
}

TEST(TlsPinText, ReadsAKeyPinOrACertificateFingerprintAndRefusesAnyOther) {
  // The SHA-256 of the empty input, in both written forms.
  const std::string hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string base64 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  const TlsPin key = ParseTlsPin("sha256//" + base64);
  EXPECT_TRUE(key.ofKey);
  EXPECT_EQ(key.digest, ParseSha256Fingerprint(hex));
  const TlsPin certificate = ParseTlsPin(hex);
  EXPECT_FALSE(certificate.ofKey);
  EXPECT_EQ(certificate.digest, key.digest);

  const struct {
    const char* why;
    std::string text;
    const char* error;
  } bad[] = {
      {"nothing after the prefix", "sha256//", "is no sha256//"},
      {"a blank after the prefix", "sha256// " + base64, "is no sha256//"},
      {"a blank at the end", "sha256//" + base64 + " ", "is no sha256//"},
      {"one digit short", "sha256//" + base64.substr(1), "is no sha256//"},
      {"padding missing", "sha256//" + base64.substr(0, 43), "is no sha256//"},
      {"no base64 digit", "sha256//" + base64.substr(0, 42) + "*=", "is no sha256//"},
      {"bits beyond the digest", "sha256//" + base64.substr(0, 42) + "V=", "is no sha256//"},
      {"digest of another length (SHA-1)",
       "sha256//2jmj7l5rSw0yVb/vlWAYkK/YBwk=", "is no sha256//"},
      {"the prefix in capitals", "SHA256//" + base64, "is no SHA-256 fingerprint"},
      {"hex after the prefix", "sha256//" + hex, "is no sha256//"},
  };
  for (const auto& c : bad) {
    try {
      ParseTlsPin(c.text);
      ADD_FAILURE() << c.why << ": taken as a pin";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.why << ": " << e.what();
    }
  }
}

// Each server against each way of trusting it: who may pass, and the reason of every refusal.
TEST_F(Tls, VerifiesTheServerAsThePeerDemands) {
  const std::string self = Fingerprint("selfsigned");
  std::string selfBare;
  for (const char c : self)
    if (c != ':') selfBare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* why;
    const char* endpoint;
    TlsPeer peer;
    std::string failure;  // a part of the error's text; empty: the handshake must pass
  } cases[] = {
      {"chain to the trusted authority", "good", Trusting("localhost"), ""},
      {"chain, checked by address", "good", Trusting("127.0.0.1"), ""},
      {"TLS 1.2 server", "good12", Trusting("localhost"), ""},
      {"authority unknown to the system", "good", TlsPeer{"localhost", {}, {}},
       "TLS certificate not trusted"},
      {"certificate for another name", "wronghost", Trusting("localhost"),
       "TLS host name mismatch"},
      {"name asked is not the certificate's", "good", Trusting("other.example"),
       "TLS host name mismatch"},
      {"certificate for another address", "otheraddress", Trusting("127.0.0.1"),
       "TLS host name mismatch"},
      {"that certificate, by the name it bears", "otheraddress", Trusting("localhost"), ""},
      {"self-signed", "selfsigned", Trusting("localhost"), "TLS certificate not trusted"},
      {"expired", "expired", Trusting("localhost"), "TLS certificate expired"},
      {"self-signed, pinned", "selfsigned", TlsPeer{"localhost", self, {}}, ""},
      {"self-signed, pinned in lower case without colons", "selfsigned",
       TlsPeer{"localhost", selfBare, {}}, ""},
      {"pin decides over the name", "wronghost", TlsPeer{"localhost", Fingerprint("wronghost"), {}},
       ""},
      {"pin of another certificate", "selfsigned", TlsPeer{"localhost", Fingerprint("good"), {}},
       "TLS certificate fingerprint mismatch: expected " + Fingerprint("good") + " got " + self},
      {"pin wrong in its last byte", "selfsigned",
       TlsPeer{"localhost", LastHexDigitChanged(self), {}}, "TLS certificate fingerprint mismatch"},
      {"self-signed, key pinned", "selfsigned", TlsPeer{"localhost", KeyPin("selfsigned"), {}}, ""},
      {"renewed on the pinned key", "renewed", TlsPeer{"localhost", KeyPin("selfsigned"), {}}, ""},
      {"renewed, the old certificate pinned", "renewed", TlsPeer{"localhost", self, {}},
       "TLS certificate fingerprint mismatch"},
      {"key pin decides over the name", "wronghost", TlsPeer{"localhost", KeyPin("wronghost"), {}},
       ""},
      {"key pin wrong in its last byte", "selfsigned",
       TlsPeer{"localhost", LastByteChanged(KeyPin("selfsigned")), {}},
       "TLS certificate fingerprint mismatch: expected " + LastByteChanged(KeyPin("selfsigned")) +
           " got " + KeyPin("selfsigned")},
      {"key pin of another key", "selfsigned", TlsPeer{"localhost", KeyPin("good"), {}},
       "TLS certificate fingerprint mismatch: expected " + KeyPin("good")},
      {"malformed pin", "selfsigned", TlsPeer{"localhost", self.substr(3), {}},
       "is no SHA-256 fingerprint"},
      {"clear-text server", "plain", Trusting("localhost"), "TLS handshake failed"},
      {"server of TLS 1.1 at most", "old", Trusting("localhost"), "TLS handshake failed"},
  };
  for (const auto& c : cases) {
    const std::string failure = Failure(c.endpoint, c.peer);
    if (c.failure.empty())
      EXPECT_EQ(failure, "") << c.why;
    else
      EXPECT_NE(failure.find(c.failure), std::string::npos)
          << c.why << ": expected \"" << c.failure << "\", got \"" << failure << "\"";
  }
}

// The two handshake failures an office administrator acts on differently are told apart by
// their kind, not by the system's wording: a port that speaks no TLS, a server of old TLS.
TEST_F(Tls, AClearTextPortAndAnOldServerAreToldApartByKind) {
  const std::pair<const char*, FailureKind> cases[] = {{"plain", FailureKind::kTlsNotSpoken},
                                                       {"old", FailureKind::kTlsOldVersion}};
  for (const auto& [endpoint, kind] : cases) {
    try {
      Open(endpoint, Trusting("localhost"));
      ADD_FAILURE() << endpoint << ": the handshake passed";
    } catch (const PlatformFailure& e) {
      EXPECT_EQ(e.Kind(), kind) << endpoint << ": " << e.what();
    }
  }
}

TEST_F(Tls, CarriesDataBothWaysAndShutdownSendEndsWithCloseNotify) {
  auto tls = Open("good", Trusting("localhost"));
  Lines lines(*tls);
  EXPECT_EQ(lines.Next().rfind("hello reused=0", 0), 0u);

  const size_t down = 3 * 1000 * 1000 + 17;  // many records, the last a short one
  const std::string sendCommand = "send " + std::to_string(down) + "\n";
  tls->WriteAll(sendCommand.data(), sendCommand.size(), 10000);
  EXPECT_TRUE(lines.Bytes(down) == Pattern(down)) << "the received bytes differ";

  const size_t up = 1000 * 1000 + 3;
  const std::string recvCommand = "recv " + std::to_string(up) + "\n" + Pattern(up);
  tls->WriteAll(recvCommand.data(), recvCommand.size(), 10000);
  EXPECT_EQ(lines.Next(), "got " + std::to_string(up) + " intact");

  tls->ShutdownSend();
  EXPECT_EQ(lines.Next(), "end=close_notify");
  EXPECT_EQ(lines.Next(), "<end>");  // the server's close_notify: Read gives 0
  char more[16];
  EXPECT_EQ(tls->Read(more, sizeof more, 1000), 0u) << "the end stays the end";
}

TEST_F(Tls, AConnectionCutWithoutCloseNotifyIsAnErrorNotAnEnd) {
  auto tls = Open("cut", Trusting("localhost"));
  Lines lines(*tls);
  EXPECT_EQ(lines.Next().rfind("hello", 0), 0u);
  try {
    const std::string rest = lines.Next();
    ADD_FAILURE() << "the cut read as " << rest;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("without close_notify"), std::string::npos) << e.what();
  }
}

// The value of "key=" in a greeting line ("" when it has none).
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 2;
  return line.substr(begin, line.find(' ', begin) - begin);
}

// The control connection's session, resumed by every data connection after it, as the server
// sees it and as the client's TLS reports it; in TLS 1.3 the session comes with the first
// data, which the greeting stands for. The session kept is the control connection's own: the
// tickets a server hands out on the data connections that resumed it never replace it (the
// server tells which connection issued the ticket each one presents). Where the system's TLS
// cannot resume, the client must at least say so truthfully.
TEST_F(Tls, LaterConnectionsResumeTheSessionOfTheFirst) {
  const std::string gap = TlsResumptionGap();
  const std::string resumed = gap.empty() ? "hello reused=1" : "hello reused=0";
  for (const char* endpoint : {"good", "good12"}) {
    SCOPED_TRACE(endpoint);
    TlsSessionCache cache;
    auto control = Open(endpoint, Trusting("localhost"), &cache);
    Lines controlLines(*control);
    const std::string controlHello = controlLines.Next();
    EXPECT_EQ(controlHello.rfind("hello reused=0", 0), 0u);
    EXPECT_FALSE(control->SessionReused());
    for (int data = 1; data <= 3; ++data) {
      auto tls = Open(endpoint, Trusting("localhost"), &cache);
      Lines lines(*tls);
      const std::string hello = lines.Next();
      EXPECT_EQ(hello.rfind(resumed, 0), 0u) << "data connection " << data;
      EXPECT_EQ(tls->SessionReused(), gap.empty()) << "data connection " << data;
      if (gap.empty()) {
        EXPECT_EQ(Field(hello, "from"), Field(controlHello, "conn"))
            << "data connection " << data << " presented another connection's ticket: " << hello;
      }
    }
    auto fresh = Open(endpoint, Trusting("localhost"));
    Lines freshLines(*fresh);
    EXPECT_EQ(freshLines.Next().rfind("hello reused=0", 0), 0u) << "without the cache";
  }
  if (!gap.empty()) GTEST_SKIP() << gap;
}

// Far below any wait of the system's own: the bound given is the one kept.
constexpr auto kBoundKept = std::chrono::seconds(5);

TEST_F(Tls, ASilentServerFailsTheHandshakeWithinItsTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Open("silent", Trusting("localhost"), nullptr, 700);
    ADD_FAILURE() << "a handshake with a silent server passed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("TLS handshake failed"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBoundKept);
}

TEST_F(Tls, AReadOnASilentConnectionFailsWithinItsTimeOut) {
  auto tls = Open("good", Trusting("localhost"));
  Lines lines(*tls);
  EXPECT_EQ(lines.Next().rfind("hello", 0), 0u);
  const auto start = std::chrono::steady_clock::now();
  char block[64];
  EXPECT_THROW(tls->Read(block, sizeof block, 300), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBoundKept);
}

}  // namespace
