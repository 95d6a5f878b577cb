#pragma once
// A publisher's Ed25519 key pair for a test (one of a few fixed pairs, in turn), signing
// through the same library the program verifies with.

#include <string>

class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // The raw 32-byte public key and its base64 text, as config.ini holds it.
  const std::string& PublicKey() const { return publicKey_; }
  std::string PublicKeyBase64() const;
  // The raw 64-byte signature (R then S) of message.
  std::string Sign(const std::string& message) const;
  // What the publisher puts beside a release: the signature of the file's SHA-512 digest.
  std::string SignRelease(const std::string& fileBytes) const;

 private:
  void* key_ = nullptr;  // the key pair's s-expression
  std::string publicKey_;
};
