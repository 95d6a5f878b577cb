#include <cctype>

#include "platform/tls.h"

std::runtime_error TlsError(TlsFailure kind, const std::string& detail) {
  const char* what = "TLS handshake failed";
  switch (kind) {
    case TlsFailure::Handshake:
      break;
    case TlsFailure::Untrusted:
      what = "TLS certificate not trusted";
      break;
    case TlsFailure::HostName:
      what = "TLS host name mismatch";
      break;
    case TlsFailure::Expired:
      what = "TLS certificate expired";
      break;
    case TlsFailure::Fingerprint:
      what = "TLS certificate fingerprint mismatch";
      break;
  }
  return std::runtime_error(std::string(what) + ": " + detail);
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
                             "between the pairs).");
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
