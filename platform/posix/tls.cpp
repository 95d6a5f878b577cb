#include "platform/tls.h"
#include "platform/close_request.h"
#include "platform/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <exception>
#include <utility>

namespace {

// Each OpenSSL object is released by the function of its kind, on every way out.
struct OpenSslFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(SSL_SESSION* p) const { SSL_SESSION_free(p); }
};
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

}  // namespace

// A login's TLS: the context its connections share, so that the trust store is read once per
// login, and the session they resume.
struct TlsSessionCache::State {
  // Takes over the reference.
  void Keep(SSL_SESSION* next) { session.reset(next); }
  OpenSslPtr<SSL_CTX> context;
  std::string contextMadeFor;  // how the context verifies the server
  OpenSslPtr<SSL_SESSION> session;
};

TlsSessionCache::TlsSessionCache() : state_(std::make_shared<State>()) {}
TlsSessionCache::~TlsSessionCache() = default;

namespace {

// The queued OpenSSL errors as one text (the queue is emptied); first, when given, receives the
// code of the earliest, 0 when there was none.
std::string OpenSslErrors(unsigned long* first = nullptr) {
  std::string text;
  if (first != nullptr) *first = 0;
  while (const unsigned long code = ERR_get_error()) {
    if (first != nullptr && *first == 0) *first = code;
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

PlatformFailure VerifyError(long result, const std::string& hostName) {
  const std::string reason = X509_verify_cert_error_string(result);
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsError(TlsFailure::HostName, "the server's certificate is not valid for " + hostName,
                      result);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TlsError(TlsFailure::Expired, reason, result);
    default:
      return TlsError(TlsFailure::Untrusted, reason, result);
  }
}

// A handshake that failed, told by OpenSSL's reason code: a clear-text answer and a server of
// old TLS versions each get a kind of their own.
PlatformFailure HandshakeError(unsigned long code, const std::string& text) {
  if (ERR_GET_LIB(code) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(code)) {
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_UNKNOWN_PROTOCOL:
      case SSL_R_RECORD_LENGTH_MISMATCH:
        return TlsError(TlsFailure::NotSpoken, text, static_cast<int64_t>(code));
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return TlsError(TlsFailure::OldVersion, text, static_cast<int64_t>(code));
      default:
        break;
    }
  }
  return TlsError(TlsFailure::Handshake, text, static_cast<int64_t>(code));
}

// The connection's bytes go straight between OpenSSL's record buffers and the ISocket, with
// its bounded waits: OpenSSL reads and writes through a BIO of this file's own (SocketBio),
// whose calls block only in the socket's waits, each bounded by the deadline of the operation
// in progress. What the socket raises cannot pass through OpenSSL's C frames: it is kept, the
// BIO reports a retry (OpenSSL's state stays whole) and the operation raises it on return.
class OpenSslStream : public TlsStreamBase {
 public:
  OpenSslStream(std::unique_ptr<ISocket> plain, OpenSslPtr<SSL_CTX> context)
      : TlsStreamBase(std::move(plain)), context_(std::move(context)) {}

  ~OpenSslStream() override { Close(); }

  void Handshake(const TlsPeer& peer, const TlsPin* pin, TlsSessionCache* reuse, int timeoutMs) {
    const auto deadline = TlsDeadline(timeoutMs);
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_) throw TlsError(TlsFailure::Handshake, OpenSslErrors());
    BIO* const bio = BIO_new(SocketBioMethod());
    if (bio == nullptr) throw TlsError(TlsFailure::Handshake, OpenSslErrors());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    // From here the connection owns it.
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_connect_state(ssl_.get());
    in_addr address{};
    if (inet_pton(AF_INET, peer.hostName.c_str(), &address) == 1) {
      // No name to send (SNI carries names only): the address is checked instead.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), peer.hostName.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_.get(), peer.hostName.c_str());
      SSL_set1_host(ssl_.get(), peer.hostName.c_str());
    }
    if (reuse != nullptr) {
      cache_ = reuse->Inner();
      SSL_set_ex_data(ssl_.get(), CacheIndex(), cache_.get());
      // A copy: OpenSSL marks a TLS 1.3 session used for resumption as used up, and the next
      // data connection must resume the control connection's session all the same (servers
      // take a ticket more than once).
      if (cache_->session) {
        const OpenSslPtr<SSL_SESSION> copy(SSL_SESSION_dup(cache_->session.get()));
        if (copy) SSL_set_session(ssl_.get(), copy.get());  // takes a reference of its own
      }
    }
    try {
      if (!Drive([this] { return SSL_connect(ssl_.get()); }, deadline)) {
        const long result = SSL_get_verify_result(ssl_.get());
        if (result != X509_V_OK) throw VerifyError(result, peer.hostName);
        throw HandshakeError(failureCode_, failure_);
      }
    } catch (const ClosedError&) {
      throw;  // not the server's fault: the program is closing
    } catch (const PlatformFailure& e) {
      if (IsTlsFailure(e.Kind())) throw;
      // The socket's own time-out or error, which keeps its kind.
      throw PlatformFailure(e.Kind(), std::string("TLS handshake failed: ") + e.what(),
                            e.SystemCode());
    }
    if (pin != nullptr) CheckPin(*pin);
    established_ = true;
  }

  bool SessionReused() const override { return SSL_session_reused(ssl_.get()) == 1; }

  size_t Read(char* buffer, size_t size, int timeoutMs) override {
    Check();
    size_t got = 0;
    if (Drive([&] { return SSL_read_ex(ssl_.get(), buffer, size, &got); }, TlsDeadline(timeoutMs)))
      return got;
    if (closeNotified_) return 0;
    broken_ = true;
    if (ended_)
      throw PlatformFailure(
          FailureKind::kConnectionClosed,
          "The TLS connection ended without close_notify: the data may be cut short.");
    throw PlatformFailure(FailureKind::kTlsOther, "TLS error on read: " + failure_,
                          static_cast<int64_t>(failureCode_));
  }

  void WriteAll(const char* data, size_t size, int timeoutMs) override {
    Check();
    const auto deadline = TlsDeadline(timeoutMs);
    while (size > 0) {
      size_t written = 0;
      if (!Drive([&] { return SSL_write_ex(ssl_.get(), data, size, &written); }, deadline)) {
        broken_ = true;
        throw PlatformFailure(FailureKind::kTlsOther, "TLS error on write: " + failure_,
                              static_cast<int64_t>(failureCode_));
      }
      data += written;
      size -= written;
    }
  }

 private:
  void SendCloseNotify() override {
    if ((SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) != 0) return;
    deadline_ = TlsDeadline(kCloseNotifyMs);
    SSL_shutdown(ssl_.get());
    Rethrow();
  }

  // Runs op until it succeeds or fails for good, waiting no longer than deadline. Returns
  // false on failure, with the reason in failure_ (or the close_notify seen, for a read);
  // raises what the socket raised.
  template <class Op>
  bool Drive(Op op, TlsClock::time_point deadline) {
    deadline_ = deadline;
    ERR_clear_error();
    const int result = op();
    const int error = SSL_get_error(ssl_.get(), result);
    Rethrow();
    if (result > 0) return true;
    if (error == SSL_ERROR_ZERO_RETURN) closeNotified_ = true;
    failure_ = OpenSslErrors(&failureCode_);
    return false;
  }

  void Rethrow() {
    if (!raised_) return;
    std::exception_ptr raised = std::exchange(raised_, nullptr);
    ERR_clear_error();
    std::rethrow_exception(raised);
  }

  // What the socket brings, into OpenSSL's own buffer.
  int FromSocket(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    try {
      const size_t n = plain_->Read(buffer, static_cast<size_t>(size), MsLeft(deadline_));
      // From now on OpenSSL sees the end, and tells a clean close from a cut one.
      if (n == 0) ended_ = true;
      return static_cast<int>(n);
    } catch (...) {
      raised_ = std::current_exception();
      BIO_set_retry_read(bio);
      return -1;
    }
  }

  // A record, whole, to the socket. One that failed half way leaves the stream unusable.
  int ToSocket(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    try {
      plain_->WriteAll(data, static_cast<size_t>(size), MsLeft(deadline_));
      return size;
    } catch (...) {
      raised_ = std::current_exception();
      broken_ = true;
      BIO_set_retry_write(bio);
      return -1;
    }
  }

  static int BioRead(BIO* bio, char* buffer, int size) {
    return static_cast<OpenSslStream*>(BIO_get_data(bio))->FromSocket(bio, buffer, size);
  }
  static int BioWrite(BIO* bio, const char* data, int size) {
    return static_cast<OpenSslStream*>(BIO_get_data(bio))->ToSocket(bio, data, size);
  }
  static long BioControl(BIO*, int command, long, void*) {
    // Every write is on its way when it returns: there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ISocket");
      if (made != nullptr) {
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_ctrl(made, BioControl);
      }
      return made;
    }();
    return method;
  }

  void CheckPin(const TlsPin& pin) {
    const OpenSslPtr<X509> certificate(SSL_get1_peer_certificate(ssl_.get()));
    if (!certificate) throw TlsError(TlsFailure::Handshake, "the server sent no certificate");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool computed = false;
    if (pin.ofKey) {
      // The DER of the SubjectPublicKeyInfo, algorithm and key, as the certificate holds it.
      unsigned char* der = nullptr;
      const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &der);
      if (size > 0) {
        computed =
            EVP_Digest(der, static_cast<size_t>(size), digest, &length, EVP_sha256(), nullptr) == 1;
        OPENSSL_free(der);
      }
    } else {
      computed = X509_digest(certificate.get(), EVP_sha256(), digest, &length) == 1;
    }
    if (!computed) throw TlsError(TlsFailure::Handshake, OpenSslErrors());
    CheckTlsPin(pin, std::string(reinterpret_cast<const char*>(digest), length));
  }

  // Declared in this order so that the connection goes first, with its BIO.
  OpenSslPtr<SSL_CTX> context_;
  std::shared_ptr<TlsSessionCache::State> cache_;  // where new sessions go, or none
  OpenSslPtr<SSL> ssl_;
  TlsClock::time_point deadline_{};  // of the operation in progress
  std::exception_ptr raised_;        // what the socket raised inside OpenSSL
  bool ended_ = false;               // the socket has delivered its end
  bool closeNotified_ = false;       // the server's close_notify has come
  std::string failure_;
  unsigned long failureCode_ = 0;  // OpenSSL's code of the failure_'s first error
};

// A context made for the way the server is verified: the trust store is read once for it.
OpenSslPtr<SSL_CTX> NewContext(const TlsPeer& peer, bool verifyChain, bool cacheSessions) {
  OpenSslPtr<SSL_CTX> owner(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* const context = owner.get();
  if (context == nullptr) throw TlsError(TlsFailure::Handshake, OpenSslErrors());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Reads take what the socket has, several records at a time, not each header apart.
  SSL_CTX_set_read_ahead(context, 1);
  if (verifyChain) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context);
    if (!peer.extraCaFile.empty() &&
        SSL_CTX_load_verify_locations(context, peer.extraCaFile.c_str(), nullptr) != 1) {
      throw std::runtime_error("The authorities file " + peer.extraCaFile +
                               " cannot be read: " + OpenSslErrors());
    }
  } else {
    // The pin decides, after the handshake and before any data.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  if (cacheSessions) {
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, KeepNewSession);
  }
  return owner;
}

// The cache's context when it was made for the same way of verifying, else a new one that the
// cache keeps (a cache serves one login, whose connections all verify alike).
OpenSslPtr<SSL_CTX> ContextFor(const TlsPeer& peer, bool verifyChain, TlsSessionCache* reuse) {
  if (reuse == nullptr) return NewContext(peer, verifyChain, false);
  TlsSessionCache::State& state = *reuse->Inner();
  const std::string madeFor = (verifyChain ? "chain:" : "pin:") + peer.extraCaFile;
  if (!state.context || state.contextMadeFor != madeFor) {
    state.context = NewContext(peer, verifyChain, true);
    state.contextMadeFor = madeFor;
  }
  SSL_CTX_up_ref(state.context.get());
  return OpenSslPtr<SSL_CTX>(state.context.get());
}

}  // namespace

std::unique_ptr<ITlsSocket> StartTls(std::unique_ptr<ISocket> plain, const TlsPeer& peer,
                                     TlsSessionCache* reuse, int timeoutMs) {
  const bool pinned = !peer.fingerprint.empty();
  const TlsPin pin = pinned ? ParseTlsPin(peer.fingerprint) : TlsPin{};
  auto stream = std::make_unique<OpenSslStream>(std::move(plain), ContextFor(peer, !pinned, reuse));
  stream->Handshake(peer, pinned ? &pin : nullptr, reuse, timeoutMs);
  return stream;
}
