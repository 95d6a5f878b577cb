#pragma once
// How the Windows build judges a TLS server: by the system's certificate chain and SSL policy
// (Schannel is told not to, so that both builds judge alike), or by a pin. One judge serves
// one login: its data connections present the certificate its control connection did.

// clang-format off: the order is the headers' own demand
#include <windows.h>
#include <winsock2.h>
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <string>

#include "platform/tls.h"
#include "platform/tls_stream.h"

// What the certificate functions hand out, each released by the function of its kind, on
// every way out.
struct CertificateFree {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
struct StoreClose {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
using UniqueStore = std::unique_ptr<void, StoreClose>;

// A system code as the errors show it ("0x80090326").
std::string SystemCode(unsigned long code);

class TlsVerifier {
 public:
  // Raises on a pin that is no pin.
  explicit TlsVerifier(const TlsPeer& peer);

  // Whether the judge was made for what peer demands.
  bool Serves(const TlsPeer& peer) const;

  // Raises the TLS failure that applies unless the server's certificate passes. Windows may
  // fetch missing authorities from the addresses in the certificates (its root store fills
  // itself that way); each fetch waits at most until deadline. A certificate that passed the
  // chain before passes again without building it anew; a pin is checked every time, which
  // costs a hash.
  void Verify(PCCERT_CONTEXT certificate, TlsClock::time_point deadline);

 private:
  void VerifyChain(PCCERT_CONTEXT certificate, TlsClock::time_point deadline);

  TlsPeer peer_;
  bool pinned_ = false;
  TlsPin pin_;
  UniqueStore extra_;        // the extra authorities, read at the first chain built
  std::string passedChain_;  // the encoded certificate whose chain passed
};
