#include "platform/tls.h"
#include "platform/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// OpenSSL works on memory buffers here, never on the socket itself: the bytes pass through the
// ISocket with its bounded waits, and no OpenSSL call can block.

struct TlsSessionCache::State {
  ~State() { Keep(nullptr); }
  // Takes over the reference.
  void Keep(SSL_SESSION* next) {
    if (session != nullptr) SSL_SESSION_free(session);
    session = next;
  }
  SSL_SESSION* session = nullptr;
};

TlsSessionCache::TlsSessionCache() : state_(std::make_shared<State>()) {}
TlsSessionCache::~TlsSessionCache() = default;

namespace {

// The queued OpenSSL errors as one text (the queue is emptied).
std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "the connection broke off" : text;
}

// Where the session callback finds the cache of the connection.
int CacheIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Called by OpenSSL whenever a session arrives: at the end of a TLS 1.2 handshake, with each
// ticket in TLS 1.3. Returning 1 keeps the reference.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* cache = static_cast<TlsSessionCache::State*>(SSL_get_ex_data(ssl, CacheIndex()));
  if (cache == nullptr || SSL_session_reused(ssl)) return 0;
  cache->Keep(session);
  return 1;
}

std::runtime_error VerifyError(long result, const std::string& hostName) {
  const std::string reason = X509_verify_cert_error_string(result);
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsError(TlsFailure::HostName,
                      "the server's certificate is not valid for " + hostName);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TlsError(TlsFailure::Expired, reason);
    default:
      return TlsError(TlsFailure::Untrusted, reason);
  }
}

class OpenSslStream : public TlsStreamBase {
 public:
  OpenSslStream(std::unique_ptr<ISocket> plain, SSL_CTX* context)
      : TlsStreamBase(std::move(plain)), context_(context) {}

  ~OpenSslStream() override {
    Close();
    if (ssl_ != nullptr) SSL_free(ssl_);  // with its two buffers
    SSL_CTX_free(context_);
  }

  void Handshake(const TlsPeer& peer, const std::string& fingerprint, TlsSessionCache* reuse,
                 int timeoutMs) {
    const auto deadline = TlsDeadline(timeoutMs);
    ssl_ = SSL_new(context_);
    if (ssl_ == nullptr) throw TlsError(TlsFailure::Handshake, OpenSslErrors());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    in_addr address{};
    if (inet_pton(AF_INET, peer.hostName.c_str(), &address) == 1) {
      // No name to send (SNI carries names only): the address is checked instead.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peer.hostName.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, peer.hostName.c_str());
      SSL_set1_host(ssl_, peer.hostName.c_str());
    }
    if (reuse != nullptr) {
      cache_ = reuse->Inner();
      SSL_set_ex_data(ssl_, CacheIndex(), cache_.get());
      // A copy: OpenSSL marks a TLS 1.3 session used for resumption as used up, and the next
      // data connection must resume the control connection's session all the same (servers
      // take a ticket more than once).
      if (reuse->Inner()->session != nullptr) {
        SSL_SESSION* copy = SSL_SESSION_dup(reuse->Inner()->session);
        if (copy != nullptr) SSL_set_session(ssl_, copy);
        SSL_SESSION_free(copy);
      }
    }
    try {
      if (!Drive([this] { return SSL_connect(ssl_); }, deadline)) {
        const long result = SSL_get_verify_result(ssl_);
        if (result != X509_V_OK) throw VerifyError(result, peer.hostName);
        throw TlsError(TlsFailure::Handshake, failure_);
      }
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()).rfind("TLS ", 0) == 0) throw;
      throw TlsError(TlsFailure::Handshake, e.what());  // the socket's own time-out or error
    }
    if (!fingerprint.empty()) CheckFingerprint(fingerprint);
    established_ = true;
  }

  bool SessionReused() const override { return SSL_session_reused(ssl_) == 1; }

  size_t Read(char* buffer, size_t size, int timeoutMs) override {
    Check();
    size_t got = 0;
    if (Drive([&] { return SSL_read_ex(ssl_, buffer, size, &got); }, TlsDeadline(timeoutMs)))
      return got;
    if (closeNotified_) return 0;
    broken_ = true;
    if (ended_)
      throw std::runtime_error(
          "The TLS connection ended without close_notify: the data may be cut short.");
    throw std::runtime_error("TLS error on read: " + failure_);
  }

  void WriteAll(const char* data, size_t size, int timeoutMs) override {
    Check();
    // Record by record, so that a large block is never held twice in memory.
    constexpr size_t kRecord = 16384;
    while (size > 0) {
      const size_t piece = size < kRecord ? size : kRecord;
      size_t written = 0;
      if (!Drive([&] { return SSL_write_ex(ssl_, data, piece, &written); },
                 TlsDeadline(timeoutMs))) {
        broken_ = true;
        throw std::runtime_error("TLS error on write: " + failure_);
      }
      data += written;
      size -= written;
    }
  }

 private:
  void SendCloseNotify() override {
    if ((SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) != 0) return;
    SSL_shutdown(ssl_);
    Flush(TlsDeadline(kCloseNotifyMs));
  }

  // Runs op until it succeeds or fails for good, carrying what OpenSSL writes to the socket
  // and what the socket brings to OpenSSL, waiting no longer than deadline. Returns false on
  // failure, with the reason in failure_ (or the close_notify seen, for a read).
  template <class Op>
  bool Drive(Op op, TlsClock::time_point deadline) {
    for (;;) {
      ERR_clear_error();
      const int result = op();
      const int error = SSL_get_error(ssl_, result);
      Flush(deadline);
      if (result > 0) return true;
      if (error == SSL_ERROR_WANT_READ && !ended_) {
        Fill(deadline);
        continue;
      }
      if (error == SSL_ERROR_ZERO_RETURN) closeNotified_ = true;
      failure_ = OpenSslErrors();
      return false;
    }
  }

  void Flush(TlsClock::time_point deadline) {
    char block[16384 + 512];
    while (BIO_ctrl_pending(out_) > 0) {
      const int n = BIO_read(out_, block, sizeof block);
      if (n <= 0) break;
      plain_->WriteAll(block, static_cast<size_t>(n), MsLeft(deadline));
    }
  }

  void Fill(TlsClock::time_point deadline) {
    char block[16384 + 512];
    const size_t n = plain_->Read(block, sizeof block, MsLeft(deadline));
    if (n == 0) {
      // From now on OpenSSL sees the end, and tells a clean close from a cut one.
      ended_ = true;
      BIO_set_mem_eof_return(in_, 0);
      return;
    }
    BIO_write(in_, block, static_cast<int>(n));
  }

  void CheckFingerprint(const std::string& expected) {
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    if (certificate == nullptr)
      throw TlsError(TlsFailure::Handshake, "the server sent no certificate");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const int ok = X509_digest(certificate, EVP_sha256(), digest, &length);
    X509_free(certificate);
    if (ok != 1) throw TlsError(TlsFailure::Handshake, OpenSslErrors());
    const std::string actual(reinterpret_cast<const char*>(digest), length);
    if (actual != expected)
      throw TlsError(TlsFailure::Fingerprint, "expected " + FormatFingerprint(expected) + " got " +
                                                  FormatFingerprint(actual));
  }

  SSL_CTX* context_;
  std::shared_ptr<TlsSessionCache::State> cache_;  // where new sessions go, or none
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;           // bytes from the server, owned by ssl_
  BIO* out_ = nullptr;          // bytes for the server, owned by ssl_
  bool ended_ = false;          // the socket has delivered its end
  bool closeNotified_ = false;  // the server's close_notify has come
  std::string failure_;
};

SSL_CTX* NewContext(const TlsPeer& peer, bool verifyChain, bool cacheSessions) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) throw TlsError(TlsFailure::Handshake, OpenSslErrors());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (verifyChain) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context);
    if (!peer.extraCaFile.empty() &&
        SSL_CTX_load_verify_locations(context, peer.extraCaFile.c_str(), nullptr) != 1) {
      const std::string why = OpenSslErrors();
      SSL_CTX_free(context);
      throw std::runtime_error("The authorities file " + peer.extraCaFile +
                               " cannot be read: " + why);
    }
  } else {
    // The fingerprint decides, after the handshake and before any data.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  if (cacheSessions) {
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, KeepNewSession);
  }
  return context;
}

}  // namespace

std::unique_ptr<ITlsSocket> StartTls(std::unique_ptr<ISocket> plain, const TlsPeer& peer,
                                     TlsSessionCache* reuse, int timeoutMs) {
  const std::string fingerprint =
      peer.fingerprint.empty() ? std::string() : ParseSha256Fingerprint(peer.fingerprint);
  auto stream = std::make_unique<OpenSslStream>(
      std::move(plain), NewContext(peer, fingerprint.empty(), reuse != nullptr));
  stream->Handshake(peer, fingerprint, reuse, timeoutMs);
  return stream;
}
