#pragma once
// Checks that a downloaded executable comes from its publisher: an Ed25519 signature over the
// SHA-512 digest of the file's bytes, made with the publisher's private key, verified with the
// public key from the configuration. (The digest, not the file itself, is signed: an executable
// is megabytes long, and libgcrypt takes a message to verify only up to 64 KiB.)

#include <string>

// The publisher's signature travels beside the file it signs, on the server and on disk.
inline std::string SignaturePath(const std::string& path) { return path + ".sig"; }

// A base64 value as a configuration file may hold it: the strict form of platform/base64.h,
// with blanks around the text ignored (inside it they are refused). False for anything else.
bool DecodeConfiguredBase64(const std::string& text, std::string& bytes);

// True when signature (64 raw bytes) is a valid Ed25519 signature of message under publicKey
// (32 raw bytes). Any malformed input is false, and so is a message of 64 KiB or more.
bool VerifyEd25519(const std::string& message, const std::string& signature,
                   const std::string& publicKey);

// The SHA-512 digest of a file's bytes (64 raw bytes); false when the file cannot be read.
bool FileSha512(const std::string& path, std::string& digest);

// The whole check before a replacement is installed: the file and its signature file exist and
// can be read, publicKeyBase64 decodes to a key, and the signature of the file's digest
// verifies.
bool ReplacementIsSigned(const std::string& filePath, const std::string& signaturePath,
                         const std::string& publicKeyBase64);
