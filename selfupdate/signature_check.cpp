/*
 * Verifies a file by hashing it with SHA-512 and checking an Ed25519 signature over the digest
 * through libgcrypt. ReplacementIsSigned runs the steps in order: decode the key, read the
 * signature, digest the file, verify; the first failure ends it. Both functions that call the
 * library go through InitialiseGcrypt first, because its setup is shared by the whole process.
 * Malformed input, an unreadable file and a library error all give a plain false.
 */
#include "selfupdate/signature_check.h"

#include <gcrypt.h>

#include <fstream>
#include <vector>

#include "platform/base64.h"

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;
// libgcrypt keeps the length of one item of an s-expression in 16 bits.
constexpr size_t kMaxMessageSize = 0xFFFF - 1;

// At most limit bytes: a signature file is tiny, whatever the server sent.
bool ReadFilePrefix(const std::string& path, size_t limit, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than limit sets the end and fail bits but not bad, so it still counts as read
  // and is cut to its real length.
  if (in.bad()) return false;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return true;
}

// The library must be told once that the program is done setting it up; no secret memory is
// needed for verifying.
bool InitialiseGcrypt() {
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
  // This call also initialises the library, so it comes before the settings below; null means the
  // library is older than the headers.
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return true;
}

// A libgcrypt object released on every way out, an exception from a failed allocation
// included. Both release functions take a null handle as nothing to release.
template <typename Handle, void (*Release)(Handle)>
class Owned {
 public:
  Owned() = default;
  ~Owned() { Release(h_); }
  // A copy would release the same handle twice.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // For calls that create the object; a handle already held would be overwritten without being
  // released.
  Handle* out() { return &h_; }
  Handle get() const { return h_; }

 private:
  Handle h_ = nullptr;
};

using Sexp = Owned<gcry_sexp_t, gcry_sexp_release>;
using Digest = Owned<gcry_md_hd_t, gcry_md_close>;

}  // namespace

bool DecodeConfiguredBase64(const std::string& text, std::string& bytes) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  const size_t end = text.find_last_not_of(" \t\r\n");
  return DecodeBase64(text.substr(begin, end - begin + 1), bytes);
}

bool VerifyEd25519(const std::string& message, const std::string& signature,
                   const std::string& publicKey) {
  if (signature.size() != kSignatureSize || publicKey.size() != kKeySize) return false;
  if (message.size() > kMaxMessageSize) return false;
  if (!InitialiseGcrypt()) return false;
  Sexp key, sig, data;
  if (gcry_sexp_build(key.out(), nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(kKeySize), publicKey.data()) != 0)
    return false;
  // The signature is R followed by S, 32 bytes each, which libgcrypt takes as separate values.
  if (gcry_sexp_build(sig.out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                      32, signature.data() + 32) != 0)
    return false;
  if (gcry_sexp_build(data.out(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

bool FileSha512(const std::string& path, std::string& digest) {
  if (!InitialiseGcrypt()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Digest md;
  if (gcry_md_open(md.out(), GCRY_MD_SHA512, 0) != 0) return false;
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually falls short and fails the stream, yet its bytes belong to the digest,
    // so gcount decides.
    if (in.gcount() > 0) gcry_md_write(md.get(), block.data(), static_cast<size_t>(in.gcount()));
  }
  const bool read = !in.bad();
  if (read) {
    // The bytes belong to md and are copied before it is closed.
    const unsigned char* value = gcry_md_read(md.get(), GCRY_MD_SHA512);
    digest.assign(reinterpret_cast<const char*>(value), gcry_md_get_algo_dlen(GCRY_MD_SHA512));
  }
  return read;
}

bool ReplacementIsSigned(const std::string& filePath, const std::string& signaturePath,
                         const std::string& publicKeyBase64) {
  std::string key, signature, digest;
  if (!DecodeConfiguredBase64(publicKeyBase64, key) || key.size() != kKeySize) return false;
  // One byte more than a signature is asked for, so a longer file arrives as 65 bytes and is
  // refused, not cut to a fitting 64.
  if (!ReadFilePrefix(signaturePath, kSignatureSize + 1, signature) ||
      signature.size() != kSignatureSize)
    return false;
  if (!FileSha512(filePath, digest)) return false;
  return VerifyEd25519(digest, signature, key);
}
