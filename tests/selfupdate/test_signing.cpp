/*
 * Makes Ed25519 signatures with libgcrypt for tests to check. The constructor takes the next fixed
 * pair, turns its hex into bytes and builds one s-expression with a public and a private half.
 * Sign picks out the private half and joins the two parts of the result, while SignRelease hashes
 * its input first and hands the digest to Sign.
 */
#include "tests/selfupdate/test_signing.h"

#include <gcrypt.h>

#include <stdexcept>

#include "platform/base64.h"

namespace {

gcry_sexp_t Sexp(void* p) { return static_cast<gcry_sexp_t>(p); }

// Finds the sublist called name at any depth, such as (r <bytes>), and returns its element 1,
// element 0 being the name itself.
std::string Token(gcry_sexp_t list, const char* name) {
  gcry_sexp_t token = gcry_sexp_find_token(list, name, 0);
  if (token == nullptr) throw std::runtime_error(std::string("no ") + name);
  size_t size = 0;
  const char* data = gcry_sexp_nth_data(token, 1, &size);
  // data points into token, so the bytes are copied before the release; the explicit size keeps
  // zero bytes inside them.
  std::string value(data, size);
  gcry_sexp_release(token);
  return value;
}

}  // namespace

namespace {

// Fixed key pairs (secret seed, public key), handed out in turn so that two keys of one test
// differ. Made once with OpenSSL; generating keys in the tests would make the library gather
// entropy, which takes seconds under Wine and now and then never ends there.
struct FixedPair {
  const char* seedHex;
  const char* publicHex;
};
const FixedPair kPairs[] = {
    {"160253d9fa4829c2d545d36f0e10e29ffa5d5f712489f869250ce499c2975724",
     "09f7d50b6702c1fc0b8613474f527acb664cf6dd0fd8711545e58c2a9516b1f0"},
    {"cacab231ad1db0e2e6a86d1fd0a01cca1e1fa4a8565cf0c8e03a238da460f16d",
     "6fd7cc17b04d82db0e389797f2fa6c832ca27d4d3ac29a5ce407d136edd3c242"},
    {"9590b9c8373d0309d57b260aa72c5d255a9b8111dad2b56fb6a00bf6c106e0af",
     "34ffdc439bcb9c1446811f033535c1ef8ed9f40d3df7544b9dea11ba2eed5c0e"},
    {"73aebe69c6bd8aeabb0ec28cee362928fa51a6d9f07ed6edec49b74f4b6fcf27",
     "4d72fa14d89df0e66fd5c6191f6f0581c932056541070f8baab42a9196f7893e"},
};
// Shared by all instances: the fifth key made gets index 4 % 4 = 0, the first pair again.
size_t nextPair = 0;

// Two digits make one byte, so "09f7" gives 0x09 0xf7; an odd last digit is dropped.
std::string FromHex(const char* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

TestSigningKey::TestSigningKey() {
  // The library is set up once per process, so later keys skip this.
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  const FixedPair& pair = kPairs[nextPair++ % (sizeof kPairs / sizeof kPairs[0])];
  const std::string seed = FromHex(pair.seedHex);
  publicKey_ = FromHex(pair.publicHex);
  gcry_sexp_t key = nullptr;
  // Each %b consumes an int length and then a pointer, hence the casts and the paired arguments.
  if (gcry_sexp_build(&key, nullptr,
                      "(key-data (public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))"
                      " (private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b))))",
                      static_cast<int>(publicKey_.size()), publicKey_.data(),
                      static_cast<int>(publicKey_.size()), publicKey_.data(),
                      static_cast<int>(seed.size()), seed.data()) != 0)
    throw std::runtime_error("cannot build the test key");
  key_ = key;
}

TestSigningKey::~TestSigningKey() { gcry_sexp_release(Sexp(key_)); }

std::string TestSigningKey::PublicKeyBase64() const { return EncodeBase64(publicKey_); }

std::string TestSigningKey::Sign(const std::string& message) const {
  gcry_sexp_t priv = gcry_sexp_find_token(Sexp(key_), "private-key", 0);
  gcry_sexp_t data = nullptr, sig = nullptr;
  // The message goes in whole, as EdDSA does its own SHA-512 hashing.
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

// The 64-byte digest is signed as an ordinary message, so it is hashed again inside Sign.
std::string TestSigningKey::SignRelease(const std::string& fileBytes) const {
  std::string digest(64, '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA512, digest.data(), fileBytes.data(), fileBytes.size());
  return Sign(digest);
}
