#include "platform/tls.h"
#include "platform/close_request.h"
#include "platform/tls_stream.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off: the order is the headers' own demand
#include <subauth.h>
#define SCHANNEL_USE_BLACKLISTS
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
// clang-format on

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/win32/tls_verification.h"
#include "platform/win32/unique_handle.h"

// Schannel works on buffers handed to it, never on the socket itself: the bytes pass through
// the ISocket with its bounded waits. The server is judged by tls_verification.cpp.

namespace {

// The credentials handle is the key of Schannel's session cache (with the target name): the
// connections that share one resume each other's sessions.
struct Credentials {
  Credentials();
  ~Credentials() { FreeCredentialsHandle(&handle); }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  CredHandle handle{};
};

}  // namespace

// A login's TLS: the credentials its connections share, and the judge of its server.
struct TlsSessionCache::State {
  std::shared_ptr<Credentials> credentials;
  std::shared_ptr<TlsVerifier> verifier;
};

TlsSessionCache::TlsSessionCache() : state_(std::make_shared<State>()) {}
TlsSessionCache::~TlsSessionCache() = default;

namespace {

// What Schannel hands out, released by its function on every way out.
struct ContextBufferFree {
  void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using UniqueContextBuffer = std::unique_ptr<void, ContextBufferFree>;

// The security context of one connection, deleted when it goes once Schannel has made it.
class SecurityContext {
 public:
  SecurityContext() = default;
  ~SecurityContext() {
    if (made_) DeleteSecurityContext(&handle_);
  }
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  CtxtHandle* get() { return &handle_; }
  // Schannel has filled the handle in: from now on it is this one's to delete.
  void Made() { made_ = true; }

 private:
  CtxtHandle handle_{};
  bool made_ = false;
};

std::string StatusText(SECURITY_STATUS status) {
  const char* what = nullptr;
  switch (status) {
    case SEC_E_ILLEGAL_MESSAGE:
      what = "the server's answer is no TLS";
      break;
    case SEC_E_ALGORITHM_MISMATCH:
      what = "no protocol version or cipher in common";
      break;
    case SEC_E_MESSAGE_ALTERED:
      what = "a record was altered on the way";
      break;
    case SEC_E_DECRYPT_FAILURE:
      what = "a record could not be decrypted";
      break;
    case SEC_E_INTERNAL_ERROR:
      what = "Schannel failed inside";
      break;
    case SEC_E_UNSUPPORTED_FUNCTION:
      what = "the server asked for something unsupported";
      break;
    default:
      break;
  }
  return (what != nullptr ? std::string(what) + " (Schannel " : "Schannel error (") +
         SystemCode(static_cast<unsigned long>(status)) + ")";
}

// A handshake that Schannel gave up, told by its status: a clear-text answer and a server of
// old TLS versions each get a kind of their own.
PlatformFailure HandshakeError(SECURITY_STATUS status) {
  TlsFailure kind = TlsFailure::Handshake;
  if (status == SEC_E_ILLEGAL_MESSAGE || status == SEC_E_INVALID_TOKEN)
    kind = TlsFailure::NotSpoken;
  else if (status == SEC_E_ALGORITHM_MISMATCH || status == SEC_E_UNSUPPORTED_FUNCTION)
    kind = TlsFailure::OldVersion;
  return TlsError(kind, StatusText(status), status);
}

constexpr DWORD kModernProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// The least the connection accepts is TLS 1.2. Newer Windows takes SCH_CREDENTIALS, which lets
// it speak TLS 1.3 too; older Windows knows only SCHANNEL_CRED.
Credentials::Credentials() {
  constexpr DWORD kFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~kModernProtocols;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = kFlags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  TimeStamp expiry;
  char package[] = UNISP_NAME_A;
  SECURITY_STATUS status = AcquireCredentialsHandleA(
      nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr, &handle, &expiry);
  if (status == SEC_E_OK) return;
  SCHANNEL_CRED classic{};
  classic.dwVersion = SCHANNEL_CRED_VERSION;
  classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  classic.dwFlags = kFlags;
  status = AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &classic,
                                     nullptr, nullptr, &handle, &expiry);
  if (status != SEC_E_OK)
    throw TlsError(TlsFailure::Handshake, "no TLS credentials: " + StatusText(status));
}

class SchannelStream : public TlsStreamBase {
 public:
  SchannelStream(std::unique_ptr<ISocket> plain, std::shared_ptr<Credentials> credentials,
                 const std::string& target)
      : TlsStreamBase(std::move(plain)), credentials_(std::move(credentials)), target_(target) {}

  ~SchannelStream() override { Close(); }

  void Handshake(TlsVerifier& verifier, int timeoutMs) {
    const auto deadline = TlsDeadline(timeoutMs);
    try {
      Negotiate(deadline, true);
    } catch (const ClosedError&) {
      throw;  // not the server's fault: the program is closing
    } catch (const PlatformFailure& e) {
      if (IsTlsFailure(e.Kind())) throw;
      // The socket's own time-out or error, which keeps its kind.
      throw PlatformFailure(e.Kind(), std::string("TLS handshake failed: ") + e.what(),
                            e.SystemCode());
    }
    SECURITY_STATUS status =
        QueryContextAttributesA(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) throw HandshakeError(status);
    // Asked again after the handshake: not every Schannel keeps to the protocols it was given
    // (Wine's takes TLS 1.1 from SCH_CREDENTIALS).
    SecPkgContext_ConnectionInfo connection{};
    status = QueryContextAttributesA(context_.get(), SECPKG_ATTR_CONNECTION_INFO, &connection);
    if (status != SEC_E_OK || (connection.dwProtocol & kModernProtocols) == 0)
      throw TlsError(TlsFailure::OldVersion, "the server speaks no TLS 1.2 or newer");
    PCCERT_CONTEXT remote = nullptr;
    status = QueryContextAttributesA(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
    const UniqueCertificate certificate(remote);
    if (status != SEC_E_OK || !certificate)
      throw TlsError(TlsFailure::Handshake, "the server sent no certificate");
    verifier.Verify(certificate.get(), deadline);
    SecPkgContext_SessionInfo session{};
    reused_ =
        QueryContextAttributesA(context_.get(), SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK &&
        (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
    established_ = true;
  }

  bool SessionReused() const override { return reused_; }

  size_t Read(char* buffer, size_t size, int timeoutMs) override {
    Check();
    const auto deadline = TlsDeadline(timeoutMs);
    while (clear_.empty()) {
      if (closeNotified_) return 0;
      if (!Decrypt(deadline)) Fill(deadline);
    }
    const size_t n = clear_.size() < size ? clear_.size() : size;
    std::memcpy(buffer, clear_.data(), n);
    clear_.erase(0, n);
    return n;
  }

  void WriteAll(const char* data, size_t size, int timeoutMs) override {
    Check();
    std::vector<char> record(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
    while (size > 0) {
      const size_t piece = size < sizes_.cbMaximumMessage ? size : sizes_.cbMaximumMessage;
      std::memcpy(record.data() + sizes_.cbHeader, data, piece);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(piece), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + piece},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = EncryptMessage(context_.get(), 0, &desc, 0);
      if (status != SEC_E_OK) {
        broken_ = true;
        throw PlatformFailure(FailureKind::kTlsOther, "TLS error on write: " + StatusText(status),
                              status);
      }
      plain_->WriteAll(record.data(),
                       buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer, timeoutMs);
      data += piece;
      size -= piece;
    }
  }

 private:
  // TLS record types, readable before decryption.
  static constexpr char kAlertRecord = 21;
  static constexpr char kHandshakeRecord = 22;

  static constexpr unsigned long kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                            ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                            ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

  // One step of the handshake with what has arrived (none for the first); sends what
  // Schannel answers and keeps the bytes it left over.
  SECURITY_STATUS Step(bool first, TlsClock::time_point deadline) {
    SecBuffer in[2] = {{static_cast<unsigned long>(inbox_.size()), SECBUFFER_TOKEN, inbox_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 2, out};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &credentials_->handle, first ? nullptr : context_.get(), target_.data(), kRequest, 0, 0,
        first ? nullptr : &inDesc, 0, first ? context_.get() : nullptr, &outDesc, &attributes,
        nullptr);
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) context_.Made();
    const UniqueContextBuffer token(out[0].pvBuffer), alert(out[1].pvBuffer);
    const std::string answer = token && out[0].cbBuffer > 0
                                   ? std::string(static_cast<char*>(token.get()), out[0].cbBuffer)
                                   : std::string();
    if (status == SEC_E_INCOMPLETE_MESSAGE) return status;
    if (!first) {
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
        inbox_.erase(0, inbox_.size() - in[1].cbBuffer);
      else if (status != SEC_I_INCOMPLETE_CREDENTIALS)
        inbox_.clear();
    }
    // Also on failure: with ISC_REQ_EXTENDED_ERROR the answer is the alert telling why.
    if (!answer.empty()) plain_->WriteAll(answer.data(), answer.size(), MsLeft(deadline));
    return status;
  }

  // The handshake from its start (initial), or its continuation when the server begins one
  // after it (TLS 1.3 tickets, a TLS 1.2 renegotiation) with the bytes at hand, until Schannel
  // has a context or gives up.
  void Negotiate(TlsClock::time_point deadline, bool initial) {
    SECURITY_STATUS status = Step(initial, deadline);
    bool firstAnswer = initial;
    for (;;) {
      if (status == SEC_E_OK) return;
      if (status == SEC_E_INCOMPLETE_MESSAGE ||
          (status == SEC_I_CONTINUE_NEEDED && inbox_.empty())) {
        Fill(deadline);
        // A server that answers in clear text (an FTP greeting) would leave Schannel waiting
        // for the rest of a record that never comes.
        if (firstAnswer && inbox_[0] != kHandshakeRecord && inbox_[0] != kAlertRecord)
          throw TlsError(TlsFailure::NotSpoken, "the server's answer is no TLS");
        firstAnswer = false;
      }
      // SEC_I_INCOMPLETE_CREDENTIALS: the server asks for a client certificate, and going on
      // without one is the answer.
      else if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS)
        throw HandshakeError(status);
      status = Step(false, deadline);
    }
  }

  // Decrypts one record from the bytes that have arrived. Returns false when more are needed.
  bool Decrypt(TlsClock::time_point deadline) {
    if (inbox_.empty()) return false;
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(inbox_.size()), SECBUFFER_DATA, inbox_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const bool alertRecord = inbox_[0] == kAlertRecord;
    const SECURITY_STATUS status = DecryptMessage(context_.get(), &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      broken_ = true;
      throw PlatformFailure(FailureKind::kTlsOther, "TLS error on read: " + StatusText(status),
                            status);
    }
    std::string extra;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
        clear_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0)
        extra.assign(inbox_.data() + inbox_.size() - b.cbBuffer, b.cbBuffer);
    }
    inbox_ = std::move(extra);
    // Wine's Schannel reports the server's close_notify as an alert record that yields
    // nothing, not as SEC_I_CONTEXT_EXPIRED. It is the end at once: a server may wait for the
    // client's own close_notify before it ends the connection (vsftpd does on a data
    // connection), so waiting for the connection to end would wait for good.
    if (status == SEC_E_OK && alertRecord && clear_.empty()) closeNotified_ = true;
    if (status == SEC_I_CONTEXT_EXPIRED) closeNotified_ = true;  // the server's close_notify
    if (status == SEC_I_RENEGOTIATE) Negotiate(deadline, false);
    return true;
  }

  void Fill(TlsClock::time_point deadline) {
    char block[32768];
    const size_t n = plain_->Read(block, sizeof block, MsLeft(deadline));
    if (n == 0) {
      broken_ = true;
      throw PlatformFailure(FailureKind::kConnectionClosed,
                            established_ ? "The TLS connection ended without close_notify: the "
                                           "data may be cut short."
                                         : "The server closed the connection.");
    }
    inbox_.append(block, n);
  }

  void SendCloseNotify() override {
    if (closeSent_) return;
    closeSent_ = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(context_.get(), &tokenDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    const SECURITY_STATUS status =
        InitializeSecurityContextA(&credentials_->handle, context_.get(), target_.data(), kRequest,
                                   0, 0, nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
    const UniqueContextBuffer answer(out.pvBuffer);
    const std::string alert = answer && out.cbBuffer > 0
                                  ? std::string(static_cast<char*>(answer.get()), out.cbBuffer)
                                  : std::string();
    if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && !alert.empty())
      plain_->WriteAll(alert.data(), alert.size(), kCloseNotifyMs);
  }

  std::shared_ptr<Credentials> credentials_;
  std::string target_;
  SecurityContext context_;
  SecPkgContext_StreamSizes sizes_{};
  std::string inbox_;  // bytes from the server not yet taken by Schannel
  std::string clear_;  // decrypted bytes not yet read
  bool reused_ = false;
  bool closeNotified_ = false;  // the server's close_notify has come
  bool closeSent_ = false;
};

}  // namespace

std::unique_ptr<ITlsSocket> StartTls(std::unique_ptr<ISocket> plain, const TlsPeer& peer,
                                     TlsSessionCache* reuse, int timeoutMs) {
  if (reuse == nullptr) {
    TlsVerifier verifier(peer);
    auto stream = std::make_unique<SchannelStream>(std::move(plain),
                                                   std::make_shared<Credentials>(), peer.hostName);
    stream->Handshake(verifier, timeoutMs);
    return stream;
  }
  // The connections of one login share the credentials (Schannel's session cache is keyed by
  // them) and the judge, which builds the certificate's chain once.
  TlsSessionCache::State& state = *reuse->Inner();
  if (!state.verifier || !state.verifier->Serves(peer))
    state.verifier = std::make_shared<TlsVerifier>(peer);
  if (!state.credentials) state.credentials = std::make_shared<Credentials>();
  auto stream =
      std::make_unique<SchannelStream>(std::move(plain), state.credentials, peer.hostName);
  stream->Handshake(*state.verifier, timeoutMs);
  return stream;
}
