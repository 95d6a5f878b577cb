// The check of a downloaded replacement: the configured PublicKey read as strict base64, and
// the ".sig" file beside the download. DecodeConfiguredBase64 takes exactly the texts a standard
// encoder writes (blanks around allowed) and gives back the bytes encoded; and a replacement counts
// as signed exactly when the key is the publisher's, the file is unchanged and the ".sig" file
// holds the publisher's signature of it, byte for byte, nothing before or after.

#include <fuzzer/FuzzedDataProvider.h>
#include <gcrypt.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "selfupdate/signature_check.h"
#include "tests/fuzz/base64_oracle.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using base64_oracle::DecodeLoosely;
using base64_oracle::Encode;

std::string TrimBlanks(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string Blanks(FuzzedDataProvider& in) {
  std::string blanks;
  for (uint8_t n = in.ConsumeIntegralInRange<uint8_t>(0, 3); n > 0; --n)
    blanks += " \t\r\n"[in.ConsumeIntegralInRange<int>(0, 3)];
  return blanks;
}

// An s-expression, released with the fixture's scope.
struct Sexp {
  gcry_sexp_t h = nullptr;
  ~Sexp() { gcry_sexp_release(h); }
};

std::string Token(gcry_sexp_t list, const char* name) {
  Sexp found;
  found.h = gcry_sexp_find_token(list, name, 0);
  FUZZ_CHECK(found.h != nullptr);
  size_t length = 0;
  const char* value = gcry_sexp_nth_data(found.h, 1, &length);
  FUZZ_CHECK(value != nullptr);
  return std::string(value, length);
}

// A publisher's key pair made for this run, and its signature of one file.
struct Publisher {
  std::string file = "MZ the replacement executable";
  std::string publicKey;  // 32 bytes
  std::string signature;  // 64 bytes, R then S

  Publisher() {
    FUZZ_CHECK(gcry_check_version(GCRYPT_VERSION) != nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    Sexp parameters, pair, data, signed_;
    FUZZ_CHECK(gcry_sexp_build(&parameters.h, nullptr,
                               "(genkey (ecc (curve Ed25519) (flags eddsa)))") == 0);
    FUZZ_CHECK(gcry_pk_genkey(&pair.h, parameters.h) == 0);
    Sexp publicPart, privatePart;
    publicPart.h = gcry_sexp_find_token(pair.h, "public-key", 0);
    privatePart.h = gcry_sexp_find_token(pair.h, "private-key", 0);
    FUZZ_CHECK(publicPart.h != nullptr && privatePart.h != nullptr);
    publicKey = Token(publicPart.h, "q");
    FUZZ_CHECK(publicKey.size() == 32);
    std::string digest(64, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA512, digest.data(), file.data(), file.size());
    FUZZ_CHECK(gcry_sexp_build(&data.h, nullptr,
                               "(data (flags eddsa) (hash-algo sha512) (value %b))",
                               static_cast<int>(digest.size()), digest.data()) == 0);
    FUZZ_CHECK(gcry_pk_sign(&signed_.h, data.h, privatePart.h) == 0);
    const std::string r = Token(signed_.h, "r"), s = Token(signed_.h, "s");
    FUZZ_CHECK(r.size() == 32 && s.size() == 32);
    signature = r + s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Publisher publisher;
  FuzzedDataProvider in(data, size);
  const uint8_t mode = in.ConsumeIntegral<uint8_t>();

  // Any text: strict base64 exactly when the standard encoding of its bytes is that text.
  const std::string text = in.ConsumeRandomLengthString(128);
  std::string decoded = "\x01untouched";
  const bool accepted = DecodeConfiguredBase64(text, decoded);
  const std::string body = TrimBlanks(text);
  const std::string loose = DecodeLoosely(body);
  const bool canonical = !body.empty() && Encode(loose) == body;
  FUZZ_CHECK(accepted == canonical);
  FUZZ_CHECK(decoded == (accepted ? loose : "\x01untouched"));

  // Any bytes encoded, blanks around, decode to themselves.
  const std::string bytes = in.ConsumeRandomLengthString(64);
  if (!bytes.empty()) {
    std::string back;
    FUZZ_CHECK(DecodeConfiguredBase64(Blanks(in) + Encode(bytes) + Blanks(in), back) &&
               back == bytes);
  }

  // The configured key: the publisher's, written with blanks around, or any text.
  const std::string key = (mode & 1) != 0 ? Blanks(in) + Encode(publisher.publicKey) + Blanks(in)
                                          : in.ConsumeRandomLengthString(64);
  // The file as signed, or with a byte more.
  const std::string file = publisher.file + ((mode & 4) != 0 ? "x" : "");
  // The ".sig" file: the signature with bits flipped and bytes added (often none), or any bytes.
  std::string sig;
  if ((mode & 2) != 0) {
    sig = publisher.signature;
    const std::string flips = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 64));
    for (size_t i = 0; i < flips.size(); ++i) sig[i] ^= flips[i];
    sig += in.ConsumeRandomLengthString(8);
  } else {
    sig = in.ConsumeRemainingBytesAsString();
  }

  const std::string filePath = fuzz::WriteScratchFile("replacement.exe", file);
  const std::string sigPath = fuzz::WriteScratchFile("replacement.exe.sig", sig);
  const bool keyIsThePublishers = TrimBlanks(key) == Encode(publisher.publicKey);
  const bool expected = keyIsThePublishers && file == publisher.file && sig == publisher.signature;
  FUZZ_CHECK(ReplacementIsSigned(filePath, sigPath, key) == expected);
  return 0;
}
