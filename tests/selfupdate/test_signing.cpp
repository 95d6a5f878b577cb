#include "tests/selfupdate/test_signing.h"

#include <gcrypt.h>

#include <stdexcept>

namespace {

gcry_sexp_t Sexp(void* p) { return static_cast<gcry_sexp_t>(p); }

std::string Token(gcry_sexp_t list, const char* name) {
  gcry_sexp_t token = gcry_sexp_find_token(list, name, 0);
  if (token == nullptr) throw std::runtime_error(std::string("no ") + name);
  size_t size = 0;
  const char* data = gcry_sexp_nth_data(token, 1, &size);
  std::string value(data, size);
  gcry_sexp_release(token);
  return value;
}

}  // namespace

TestSigningKey::TestSigningKey() {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  gcry_sexp_t params = nullptr, key = nullptr;
  if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0 ||
      gcry_pk_genkey(&key, params) != 0)
    throw std::runtime_error("key generation failed");
  gcry_sexp_release(params);
  key_ = key;
  gcry_sexp_t pub = gcry_sexp_find_token(key, "public-key", 0);
  publicKey_ = Token(pub, "q");
  gcry_sexp_release(pub);
  if (publicKey_.size() != 32) throw std::runtime_error("unexpected public key form");
}

TestSigningKey::~TestSigningKey() { gcry_sexp_release(Sexp(key_)); }

std::string TestSigningKey::PublicKeyBase64() const { return EncodeBase64(publicKey_); }

std::string TestSigningKey::Sign(const std::string& message) const {
  gcry_sexp_t priv = gcry_sexp_find_token(Sexp(key_), "private-key", 0);
  gcry_sexp_t data = nullptr, sig = nullptr;
  if (gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_pk_sign(&sig, data, priv) != 0)
    throw std::runtime_error("signing failed");
  std::string r = Token(sig, "r"), s = Token(sig, "s");
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  gcry_sexp_release(priv);
  if (r.size() != 32 || s.size() != 32) throw std::runtime_error("unexpected signature form");
  return r + s;
}

std::string TestSigningKey::SignRelease(const std::string& fileBytes) const {
  std::string digest(64, '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA512, digest.data(), fileBytes.data(), fileBytes.size());
  return Sign(digest);
}

std::string EncodeBase64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}
