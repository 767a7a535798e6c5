#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The few cryptographic operations the shell's protocols need. Byte strings
// travel as std::string; texts are UTF-8.
namespace merolin::platform::crypto {

// Standard alphabet with padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// nullopt for anything but padded standard Base64 (no blanks or line breaks).
std::optional<std::string> Base64Decode(std::string_view text);

// Every byte but A-Z, a-z, 0-9, "-", "_", "." and "~" (and those in `keep`)
// as "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text, std::string_view keep = {});

// Lower-case hex of the digest.
std::string Sha1Hex(std::string_view data);
// Lower-case hex of the SHA-256 of a file's bytes, read a block at a time so a
// large package never sits in memory whole. Throws std::runtime_error naming
// the file when it cannot be read.
std::string Sha256FileHex(const std::filesystem::path& file);
// The raw 20-byte MAC.
std::string HmacSha1(std::string_view key, std::string_view data);
std::string HmacSha1Hex(std::string_view key, std::string_view data);

// RSA with PKCS #1 v1.5 padding. The public key is a DER SubjectPublicKeyInfo;
// the private key DER PKCS #8 or PKCS #1. Both throw std::runtime_error naming
// what failed (a key that cannot be read or is no RSA key, a text too long for
// the key, a cipher that does not decrypt) with OpenSSL's reason.
std::string RsaEncryptPkcs1(std::string_view publicKeyDer, std::string_view plain);
std::string RsaDecryptPkcs1(std::string_view privateKeyDer, std::string_view cipher);
// Throws as RsaEncryptPkcs1 does when `publicKeyDer` is no usable RSA key.
void CheckRsaPublicKey(std::string_view publicKeyDer);

// A random version 4 UUID: 36 characters, lower-case hex, hyphenated.
std::string RandomUuid();

}  // namespace merolin::platform::crypto
