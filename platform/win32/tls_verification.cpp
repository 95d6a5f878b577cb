#include "platform/win32/tls_verification.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/win32/unique_handle.h"

std::string SystemCode(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

namespace {

struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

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
      return TlsError(TlsFailure::Untrusted,
                      "the certificate chain fails (" + SystemCode(error) + ")", error);
  }
}

// The SHA-256 of size bytes at data.
std::string Sha256(const BYTE* data, DWORD size) {
  BYTE hash[32];
  DWORD length = sizeof hash;
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, data, size, hash, &length))
    throw TlsError(TlsFailure::Handshake,
                   "the certificate's fingerprint cannot be computed (error " +
                       std::to_string(GetLastError()) + ")");
  return std::string(reinterpret_cast<const char*>(hash), length);
}

// The SHA-256 of the certificate's SubjectPublicKeyInfo in DER, algorithm and key, as the
// certificate holds it.
std::string KeySha256(PCCERT_CONTEXT certificate) {
  const CERT_PUBLIC_KEY_INFO* key = &certificate->pCertInfo->SubjectPublicKeyInfo;
  DWORD size = 0;
  if (CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, nullptr, &size)) {
    std::vector<BYTE> der(size);
    if (CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, der.data(), &size))
      return Sha256(der.data(), size);
  }
  throw TlsError(TlsFailure::Handshake, "the server's public key cannot be encoded (error " +
                                            std::to_string(GetLastError()) + ")");
}

}  // namespace

// The server's certificate against the system's authorities and the extra ones, its name and
// its dates.
void TlsVerifier::VerifyChain(PCCERT_CONTEXT certificate, TlsClock::time_point deadline) {
  const TlsPeer& peer = peer_;
  if (!peer.extraCaFile.empty() && !extra_) extra_ = LoadAuthorities(peer.extraCaFile);
  const UniqueStore& extra = extra_;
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

TlsVerifier::TlsVerifier(const TlsPeer& peer) : peer_(peer), pinned_(!peer.fingerprint.empty()) {
  if (pinned_) pin_ = ParseTlsPin(peer.fingerprint);
}

bool TlsVerifier::Serves(const TlsPeer& peer) const {
  return peer.hostName == peer_.hostName && peer.fingerprint == peer_.fingerprint &&
         peer.extraCaFile == peer_.extraCaFile;
}

void TlsVerifier::Verify(PCCERT_CONTEXT certificate, TlsClock::time_point deadline) {
  if (pinned_) {
    CheckTlsPin(pin_, pin_.ofKey ? KeySha256(certificate)
                                 : Sha256(certificate->pbCertEncoded, certificate->cbCertEncoded));
    return;
  }
  const std::string encoded(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                            certificate->cbCertEncoded);
  if (encoded == passedChain_) return;
  VerifyChain(certificate, deadline);
  passedChain_ = encoded;
}
