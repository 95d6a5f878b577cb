#include <cctype>

#include "platform/base64.h"
#include "platform/tls.h"

PlatformFailure TlsError(TlsFailure kind, const std::string& detail, int64_t systemCode) {
  const char* what = "TLS handshake failed";
  FailureKind failure = FailureKind::kTlsOther;
  switch (kind) {
    case TlsFailure::Handshake:
      break;
    case TlsFailure::NotSpoken:
      failure = FailureKind::kTlsNotSpoken;
      break;
    case TlsFailure::OldVersion:
      failure = FailureKind::kTlsOldVersion;
      break;
    case TlsFailure::Untrusted:
      what = "TLS certificate not trusted";
      failure = FailureKind::kTlsUntrusted;
      break;
    case TlsFailure::HostName:
      what = "TLS host name mismatch";
      failure = FailureKind::kTlsHostName;
      break;
    case TlsFailure::Expired:
      what = "TLS certificate expired";
      failure = FailureKind::kTlsExpired;
      break;
    case TlsFailure::Fingerprint:
      what = "TLS certificate fingerprint mismatch";
      failure = FailureKind::kTlsFingerprint;
      break;
  }
  return PlatformFailure(failure, std::string(what) + ": " + detail, systemCode);
}

bool IsTlsFailure(FailureKind kind) {
  switch (kind) {
    case FailureKind::kTlsNotSpoken:
    case FailureKind::kTlsOldVersion:
    case FailureKind::kTlsUntrusted:
    case FailureKind::kTlsExpired:
    case FailureKind::kTlsHostName:
    case FailureKind::kTlsFingerprint:
    case FailureKind::kTlsRefused:
    case FailureKind::kTlsOther:
      return true;
    default:
      return false;
  }
}

std::string ParseSha256Fingerprint(const std::string& text) {
  // Either 64 hex digits in a row or 32 pairs with a colon between each two: a colon anywhere
  // else means a digit was lost or doubled, and such a value must not pass for a fingerprint.
  const bool withColons = text.find(':') != std::string::npos;
  bool wellFormed = text.size() == (withColons ? 95u : 64u);
  std::string digits;
  for (size_t i = 0; wellFormed && i < text.size(); ++i) {
    const bool colonHere = withColons && i % 3 == 2;
    if (colonHere ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      wellFormed = false;
    else if (!colonHere)
      digits += text[i];
  }
  if (!wellFormed)
    throw std::runtime_error("The certificate fingerprint \"" + text +
                             "\" is no SHA-256 fingerprint (64 hex digits, colons allowed "
                             "between the pairs) nor a public key pin (sha256// and base64).");
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string FormatFingerprint(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    if (!text.empty()) text += ':';
    text += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
    text += kHex[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

namespace {

constexpr char kKeyPinPrefix[] = "sha256//";

std::string WrittenPin(const TlsPin& pin, const std::string& digest) {
  return pin.ofKey ? kKeyPinPrefix + EncodeBase64(digest) : FormatFingerprint(digest);
}

}  // namespace

TlsPin ParseTlsPin(const std::string& text) {
  const size_t prefix = sizeof kKeyPinPrefix - 1;
  if (text.compare(0, prefix, kKeyPinPrefix) != 0)
    return TlsPin{false, ParseSha256Fingerprint(text)};
  TlsPin pin{true, {}};
  if (!DecodeBase64(text.substr(prefix), pin.digest) || pin.digest.size() != 32)
    throw std::runtime_error("The public key pin \"" + text +
                             "\" is no sha256// followed by the 44 characters of base64 of a "
                             "SHA-256 digest.");
  return pin;
}

void CheckTlsPin(const TlsPin& pin, const std::string& actual) {
  if (actual != pin.digest)
    throw TlsError(TlsFailure::Fingerprint,
                   "expected " + WrittenPin(pin, pin.digest) + " got " + WrittenPin(pin, actual));
}
