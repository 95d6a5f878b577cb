#pragma once
// Checks that a downloaded executable comes from its publisher: an Ed25519 signature over the
// file's bytes, made with the publisher's private key, verified with the public key from the
// configuration.

#include <string>

// Strict base64 (RFC 4648 alphabet, padding as written by the standard tools, blanks around
// the text ignored). False for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

// True when signature (64 raw bytes) is a valid Ed25519 signature of message under publicKey
// (32 raw bytes). Any malformed input is false.
bool VerifyEd25519(const std::string& message, const std::string& signature,
                   const std::string& publicKey);

// The whole check before a replacement is installed: the file and its signature file exist and
// can be read, publicKeyBase64 decodes to a key, and the signature verifies.
bool ReplacementIsSigned(const std::string& filePath, const std::string& signaturePath,
                         const std::string& publicKeyBase64);
