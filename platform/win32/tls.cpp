#include "platform/tls.h"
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

#include "platform/win32/unique_handle.h"

// Schannel works on buffers handed to it, never on the socket itself: the bytes pass through
// the ISocket with its bounded waits. The server is verified by hand (Schannel is told not to),
// with the system's certificate chain and SSL policy, so that both builds judge alike.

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

struct TlsSessionCache::State {
  std::shared_ptr<Credentials> credentials;
};

TlsSessionCache::TlsSessionCache() : state_(std::make_shared<State>()) {}
TlsSessionCache::~TlsSessionCache() = default;

namespace {

// What the certificate functions and Schannel hand out, each released by the function of its
// kind, on every way out.
struct CertificateFree {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
struct StoreClose {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct ContextBufferFree {
  void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;
using UniqueStore = std::unique_ptr<void, StoreClose>;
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

std::string Hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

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
         Hex(static_cast<unsigned long>(status)) + ")";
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

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

// A certificate store and the certificates of a PEM file in it.
UniqueStore LoadAuthorities(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("The authorities file " + path + " cannot be read.");
  UniqueStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  const std::string pem = text.str();
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  int count = 0;
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    const size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_ALWAYS, nullptr))
      ++count;
  }
  if (count == 0)
    throw std::runtime_error("The authorities file " + path + " holds no certificate.");
  return store;
}

std::string Sha256(PCCERT_CONTEXT certificate) {
  BYTE hash[32];
  DWORD size = sizeof hash;
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, certificate->pbCertEncoded,
                             certificate->cbCertEncoded, hash, &size))
    throw TlsError(TlsFailure::Handshake,
                   "the certificate's fingerprint cannot be computed (error " +
                       std::to_string(GetLastError()) + ")");
  return std::string(reinterpret_cast<const char*>(hash), size);
}

// The SSL policy's verdict on a chain, 0 when it passes. Without a name the policy checks
// none.
DWORD PolicyError(PCCERT_CHAIN_CONTEXT chain, std::wstring* serverName, bool allowUnknownRoot) {
  constexpr DWORD kIgnoreUnknownCa = 0x00000100;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = allowUnknownRoot ? kIgnoreUnknownCa : 0;
  ssl.pwszServerName = serverName != nullptr ? serverName->data() : nullptr;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = allowUnknownRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
    return static_cast<DWORD>(CERT_E_CHAINING);
  return status.dwError;
}

// The chain's own trust errors as the policy's codes, 0 when there is none. Asked as well as
// the policy, which does not flag every one of them on every system (Wine's passes a chain
// that leads nowhere).
DWORD TrustError(DWORD trust) {
  // Revocation is not checked: its lists lie behind addresses the program may not reach.
  trust &=
      ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (trust == 0) return 0;
  if (trust & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
  if (trust & CERT_TRUST_IS_UNTRUSTED_ROOT) return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  if (trust & CERT_TRUST_IS_PARTIAL_CHAIN) return static_cast<DWORD>(CERT_E_CHAINING);
  if (trust & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  return static_cast<DWORD>(TRUST_E_FAIL);
}

// Whether the chain ends in one of the authorities of store (compared byte for byte).
bool EndsIn(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE store) {
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT found = nullptr;
  while ((found = CertEnumCertificatesInStore(store, found)) != nullptr) {
    if (found->cbCertEncoded == root->cbCertEncoded &&
        std::memcmp(found->pbCertEncoded, root->pbCertEncoded, root->cbCertEncoded) == 0) {
      CertFreeCertificateContext(found);
      return true;
    }
  }
  return false;
}

// Whether the certificate names the IPv4 address among its alternative names. The SSL policy
// compares host names only (on some systems), and an address must match exactly, as OpenSSL
// has it.
bool NamesAddress(PCCERT_CONTEXT certificate, const in_addr& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size))
    return false;
  const UniqueLocalMemory decoded(names);
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
            std::memcmp(entry.IPAddress.pbData, &address, 4) == 0;
  }
  return found;
}

PlatformFailure ChainError(DWORD error, const std::string& hostName) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return TlsError(TlsFailure::HostName, "the server's certificate is not valid for " + hostName,
                      error);
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return TlsError(TlsFailure::Expired, "the server's certificate is out of its dates", error);
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return TlsError(TlsFailure::Untrusted, "its authority is not a trusted one", error);
    case static_cast<DWORD>(CERT_E_CHAINING):
      return TlsError(TlsFailure::Untrusted, "it leads to no trusted authority", error);
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return TlsError(TlsFailure::Untrusted, "it is not meant for a server", error);
    default:
      return TlsError(TlsFailure::Untrusted, "the certificate chain fails (" + Hex(error) + ")",
                      error);
  }
}

// The server's certificate against the system's authorities and the extra ones, its name and
// its dates. Windows may fetch missing authorities from the addresses in the certificates
// (its root store fills itself that way); each fetch waits at most until the deadline.
void VerifyChain(PCCERT_CONTEXT certificate, const TlsPeer& peer, TlsClock::time_point deadline) {
  const UniqueStore extra =
      peer.extraCaFile.empty() ? UniqueStore() : LoadAuthorities(peer.extraCaFile);
  // The certificates the server sent along, and the extra authorities, help build the chain.
  const UniqueStore helpers(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  CertAddStoreToCollection(helpers.get(), certificate->hCertStore, 0, 0);
  if (extra) CertAddStoreToCollection(helpers.get(), extra.get(), 0, 0);
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  // 0 would mean the system's own wait, 15 seconds.
  para.dwUrlRetrievalTimeout = static_cast<DWORD>(MsLeft(deadline) > 0 ? MsLeft(deadline) : 1);
  PCCERT_CHAIN_CONTEXT made = nullptr;
  DWORD error = static_cast<DWORD>(CERT_E_CHAINING);
  if (CertGetCertificateChain(nullptr, certificate, nullptr, helpers.get(), &para, 0, nullptr,
                              &made)) {
    const UniqueChain chain(made);
    // An extra authority is trusted only as the very root of the chain, and only for being
    // unknown to the system: everything else is judged as for any other chain.
    const bool ownRoot = extra && EndsIn(chain.get(), extra.get());
    DWORD trust = chain->TrustStatus.dwErrorStatus;
    if (ownRoot) trust &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    in_addr address{};
    const bool byAddress = inet_pton(AF_INET, peer.hostName.c_str(), &address) == 1;
    std::wstring serverName = Wide(peer.hostName);
    error = PolicyError(chain.get(), byAddress ? nullptr : &serverName, ownRoot);
    if (error == 0) error = TrustError(trust);
    if (error == 0 && byAddress && !NamesAddress(certificate, address))
      error = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
  }
  if (error != 0) throw ChainError(error, peer.hostName);
}

class SchannelStream : public TlsStreamBase {
 public:
  SchannelStream(std::unique_ptr<ISocket> plain, std::shared_ptr<Credentials> credentials,
                 const std::string& target)
      : TlsStreamBase(std::move(plain)), credentials_(std::move(credentials)), target_(target) {}

  ~SchannelStream() override { Close(); }

  void Handshake(const TlsPeer& peer, const std::string& fingerprint, int timeoutMs) {
    const auto deadline = TlsDeadline(timeoutMs);
    try {
      Negotiate(deadline, true);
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
    if (fingerprint.empty()) {
      VerifyChain(certificate.get(), peer, deadline);
    } else {
      const std::string actual = Sha256(certificate.get());
      if (actual != fingerprint)
        throw TlsError(TlsFailure::Fingerprint, "expected " + FormatFingerprint(fingerprint) +
                                                    " got " + FormatFingerprint(actual));
    }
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
  const std::string fingerprint =
      peer.fingerprint.empty() ? std::string() : ParseSha256Fingerprint(peer.fingerprint);
  std::shared_ptr<Credentials> credentials;
  if (reuse != nullptr) {
    if (!reuse->Inner()->credentials) reuse->Inner()->credentials = std::make_shared<Credentials>();
    credentials = reuse->Inner()->credentials;
  } else {
    credentials = std::make_shared<Credentials>();
  }
  auto stream = std::make_unique<SchannelStream>(std::move(plain), credentials, peer.hostName);
  stream->Handshake(peer, fingerprint, timeoutMs);
  return stream;
}
