// The login over TLS (explicit "AUTH TLS" or implicit), with the real OpenSSL handshake of the
// client. The server's side is either any bytes after the "234" (or from the first byte), or a
// real TLS server in this process whose secured replies come from the input. Whatever the
// server sends: nothing but "AUTH TLS" ever goes in clear text; the user's name and password
// go only to a server whose certificate was verified; a server that is not verified learns no
// byte of the session; a failed login leaves no connection and no reply of the server for its
// reason; and a login that returns went through "PBSZ 0", "PROT P" and "TYPE I".

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/portable/ftp_client.h"
#include "platform/tls.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char kUser[] = "fuzz-user";
const char kPassword[] = "pw-9f3a7c";
const char kAuth[] = "AUTH TLS\r\n";

// The server's key and self-signed certificate, made once per run.
struct Identity {
  SSL_CTX* context = nullptr;
  std::string fingerprint;  // of the certificate, as ServerCertificate would name it

  Identity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    FUZZ_CHECK(key != nullptr && cert != nullptr);
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("server"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    FUZZ_CHECK(X509_sign(cert, key, EVP_sha256()) > 0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    FUZZ_CHECK(X509_digest(cert, EVP_sha256(), digest, &length) == 1 && length == 32);
    fingerprint = FormatFingerprint(std::string(reinterpret_cast<char*>(digest), length));
    context = SSL_CTX_new(TLS_server_method());
    FUZZ_CHECK(context != nullptr);
    FUZZ_CHECK(SSL_CTX_use_certificate(context, cert) == 1);
    FUZZ_CHECK(SSL_CTX_use_PrivateKey(context, key) == 1);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// A TLS server over memory: it takes what the client wrote and answers as far as that lets it.
// Once the handshake is through, it sends all its scripted replies at once, as a server that
// does not wait for the commands would.
class MemoryTlsServer {
 public:
  MemoryTlsServer(SSL_CTX* context, std::string replies) : replies_(std::move(replies)) {
    ssl_ = SSL_new(context);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    FUZZ_CHECK(ssl_ != nullptr && in_ != nullptr && out_ != nullptr);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~MemoryTlsServer() { SSL_free(ssl_); }
  MemoryTlsServer(const MemoryTlsServer&) = delete;
  MemoryTlsServer& operator=(const MemoryTlsServer&) = delete;

  void FromClient(const char* data, size_t size) { BIO_write(in_, data, static_cast<int>(size)); }
  // What the server sends next; empty when it has nothing more to say.
  std::string ToClient() {
    if (!SSL_is_init_finished(ssl_)) SSL_do_handshake(ssl_);
    if (SSL_is_init_finished(ssl_)) {
      char block[4096];
      int n = 0;
      while ((n = SSL_read(ssl_, block, sizeof block)) > 0)
        received_.append(block, static_cast<size_t>(n));
      if (!repliesSent_ && !replies_.empty())
        SSL_write(ssl_, replies_.data(), static_cast<int>(replies_.size()));
      repliesSent_ = true;
    }
    // The client reads the errors of its own calls; none of the server's may be left for it.
    ERR_clear_error();
    std::string bytes(static_cast<size_t>(BIO_ctrl_pending(out_)), '\0');
    if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  // The session's plain text the client sent.
  const std::string& Received() const { return received_; }

 private:
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  std::string replies_;
  bool repliesSent_ = false;
  std::string received_;
};

// The control connection as the client sees it: clear-text replies up to the "234", then the
// TLS server's bytes, either any bytes of the input or those of the server in memory.
class ControlSocket : public ISocket {
 public:
  // written: all the client sends, kept beyond the socket's life.
  ControlSocket(bool implicit, std::string rawBytes, MemoryTlsServer* server, size_t chunk,
                std::string& written)
      : raw_(std::move(rawBytes)), server_(server), chunk_(chunk), written_(written) {
    if (implicit) {
      tls_ = true;
    } else {
      pending_ = "220 ready\r\n";
    }
  }

  size_t Read(char* buffer, size_t size, int timeoutMs) override {
    FUZZ_CHECK(timeoutMs > 0);
    FUZZ_CHECK(open_);
    if (pending_.empty() && tls_) {
      if (server_ != nullptr) {
        pending_ = server_->ToClient();
      } else {
        pending_ = raw_.substr(rawPos_, chunk_);
        rawPos_ += pending_.size();
      }
    }
    const size_t n = std::min(size, pending_.size());
    std::copy_n(pending_.data(), n, buffer);
    pending_.erase(0, n);
    return n;
  }
  void WriteAll(const char* data, size_t size, int timeoutMs) override {
    FUZZ_CHECK(timeoutMs > 0);
    FUZZ_CHECK(open_);
    const std::string bytes(data, size);
    written_ += bytes;
    if (!tls_) {
      // In clear text the client says "AUTH TLS" once, and nothing else.
      FUZZ_CHECK(bytes == kAuth && written_ == kAuth);
      if (refuse_) {
        pending_ += "534 Not here\r\n";
        return;
      }
      tls_ = true;
      pending_ += "234 go ahead\r\n";
      // Bytes in the same segment as the "234", as a man in the middle would put them.
      pending_ += raw_.substr(0, clearAfter234_);
      rawPos_ = clearAfter234_;
      return;
    }
    if (server_ != nullptr) server_->FromClient(data, size);
  }
  void ShutdownSend() override {}
  std::string LocalAddress() const override { return "127.0.0.1"; }
  std::string PeerAddress() const override { return "127.0.0.2"; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

  void SetClearAfter234(size_t bytes) { clearAfter234_ = std::min(bytes, raw_.size()); }
  // The server answers "AUTH TLS" with 534 and stays in clear text.
  void RefuseTls() { refuse_ = true; }

 private:
  std::string raw_;
  size_t rawPos_ = 0;
  MemoryTlsServer* server_;
  size_t chunk_;
  size_t clearAfter234_ = 0;
  bool refuse_ = false;
  bool tls_ = false;
  bool open_ = true;
  std::string pending_;
  std::string& written_;
};

class OneConnection : public ISocketFactory {
 public:
  explicit OneConnection(std::unique_ptr<ControlSocket> socket) : socket_(std::move(socket)) {}
  std::unique_ptr<ISocket> Connect(const std::string&, int, int timeoutMs) override {
    FUZZ_CHECK(timeoutMs > 0);
    FUZZ_CHECK(socket_ != nullptr);  // a login opens one connection
    return std::move(socket_);
  }
  std::unique_ptr<ISocket> ConnectFrom(const std::string&, const std::string&, int, int) override {
    throw std::runtime_error("The client only ever connects to its server.");
  }
  std::unique_ptr<IListener> Listen(const std::string&, int) override {
    throw std::runtime_error("No data connection at login.");
  }

 private:
  std::unique_ptr<ControlSocket> socket_;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The system's authorities are an empty store in this process: none of them could vouch for a
// key made this run anyway, and reading the whole store at every handshake would set the pace.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder = fuzz::ScratchFolder();
  setenv("SSL_CERT_FILE", fuzz::WriteScratchFile("no-authorities.pem", "").c_str(), 1);
  setenv("SSL_CERT_DIR", folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Identity identity;
  if (size == 0) return 0;
  // The first byte: implicit or explicit TLS; a TLS server in memory or any bytes; which
  // certificate the client is told to trust; how the bytes are cut into reads.
  const uint8_t mode = data[0];
  FuzzedDataProvider in(data + 1, size - 1);
  const bool implicit = (mode & 1) != 0;
  const bool realServer = (mode & 2) != 0;
  // The server's own fingerprint; another one; or none, so that the system's authorities
  // must vouch for the self-signed certificate, which they do not.
  const int pin = (mode >> 2) % 3;
  const size_t chunk = (mode >> 4) == 0 ? 4096 : (mode >> 4);
  // At "AUTH TLS" the server may put clear text after its 234, or refuse TLS.
  const int atAuth = in.ConsumeIntegralInRange<int>(0, 3);
  const size_t clearAfter234 = atAuth == 0 ? 8 : 0;
  const bool refused = !implicit && atAuth == 1;
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  FtpSessionOptions options;
  options.security = implicit ? FtpSecurity::Implicit : FtpSecurity::Explicit;
  if (pin == 0) options.serverCertificate = identity.fingerprint;
  if (pin == 1) {
    std::string other = "00";
    for (int i = 1; i < 32; ++i) other += ":00";
    options.serverCertificate = other;
  }

  std::unique_ptr<MemoryTlsServer> server;
  if (realServer) server = std::make_unique<MemoryTlsServer>(identity.context, bytes);
  std::string written;
  auto socket = std::make_unique<ControlSocket>(implicit, realServer ? std::string() : bytes,
                                                server.get(), chunk, written);
  if (!realServer) socket->SetClearAfter234(clearAfter234);
  if (refused) socket->RefuseTls();
  OneConnection sockets(std::move(socket));

  FtpClient client(sockets);
  bool loggedIn = false;
  std::string failure;
  try {
    client.ConnectAndLogin("server", 21, kUser, kPassword, options);
    loggedIn = true;
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  FUZZ_CHECK(client.IsConnected() == loggedIn);
  // Neither the name nor the password ever shows in what went over the connection: before
  // TLS only "AUTH TLS" went, and after it only TLS records.
  FUZZ_CHECK(written.find(kPassword) == std::string::npos);
  FUZZ_CHECK(written.find(kUser) == std::string::npos);
  if (!implicit) FUZZ_CHECK(written.compare(0, sizeof kAuth - 1, kAuth) == 0);

  // The server takes in what the client sent last (the client may not have read since).
  if (server) server->ToClient();
  const bool verified = realServer && pin == 0;
  // Bytes that came with the "234" are no server's words: they end the login before TLS.
  if (!realServer && !implicit && clearAfter234 > 0 && !bytes.empty())
    FUZZ_CHECK(failure == "Clear text after the reply to AUTH TLS.");
  // A refusal ends the login: no clear-text login after it (the socket allows no command but
  // "AUTH TLS" before TLS).
  if (refused) {
    FUZZ_CHECK(!loggedIn);
    FUZZ_CHECK(failure == "The server refuses TLS (AUTH TLS): 534 Not here");
    FUZZ_CHECK(written == kAuth);
  } else if (!verified) {
    // No server in the middle can complete a handshake, and no unverified one is spoken to.
    FUZZ_CHECK(!loggedIn);
    FUZZ_CHECK(client.LastReplyText().empty());
    if (server) {
      FUZZ_CHECK(server->Received().empty());
      FUZZ_CHECK(failure.rfind("TLS certificate ", 0) == 0);
    }
  } else if (loggedIn) {
    const std::string& said = server->Received();
    FUZZ_CHECK(said.rfind(std::string("USER ") + kUser + "\r\n", 0) == 0);
    FUZZ_CHECK(EndsWith(said, "PBSZ 0\r\nPROT P\r\nTYPE I\r\n"));
  }
  client.QuitAndClose();
  FUZZ_CHECK(!client.IsConnected());
  return 0;
}
