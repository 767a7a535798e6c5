#include "platform/crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace merolin::platform::crypto {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct ContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xf]);
  }
  return hex;
}

// Throws `what` with the reason OpenSSL queued on this thread, and leaves the
// queue empty for the next caller.
[[noreturn]] void Fail(const std::string& what) {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  throw std::runtime_error(what + " (" + (reason ? reason : "no reason given") + ")");
}

// An RSA key read from DER by `read`, which must take every byte.
template <typename Reader>
Key ReadRsaKey(std::string_view der, const char* kind, Reader read) {
  const unsigned char* cursor = Bytes(der);
  Key key(read(&cursor, static_cast<long>(der.size())));
  if (!key) Fail(std::string("RSA ") + kind + " key: cannot be read");
  if (cursor != Bytes(der) + der.size()) {
    throw std::runtime_error(std::string("RSA ") + kind + " key: trailing bytes after the key");
  }
  if (!EVP_PKEY_is_a(key.get(), "RSA")) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    throw std::runtime_error(std::string("RSA ") + kind + " key: not an RSA key (" +
                             (type ? type : "unknown type") + ")");
  }
  return key;
}

Key ReadPublicKey(std::string_view der) {
  return ReadRsaKey(der, "public", [](const unsigned char** cursor, long size) {
    return d2i_PUBKEY(nullptr, cursor, size);
  });
}

Context PaddedContext(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*), const char* what) {
  Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    Fail(what);
  }
  return context;
}

using Operation = int (*)(EVP_PKEY_CTX*, unsigned char*, std::size_t*, const unsigned char*,
                          std::size_t);

// Runs an encryption or decryption: once for the size, once for the bytes.
std::string Run(EVP_PKEY_CTX* context, Operation operation, std::string_view input,
                const char* what) {
  std::size_t size = 0;
  if (operation(context, nullptr, &size, Bytes(input), input.size()) <= 0) Fail(what);
  std::string output(size, '\0');
  if (operation(context, reinterpret_cast<unsigned char*>(output.data()), &size, Bytes(input),
                input.size()) <= 0) {
    Fail(what);
  }
  output.resize(size);
  return output;
}

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  // The terminating NUL it writes needs one more byte than the text.
  text.push_back('\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), Bytes(bytes),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // EVP_DecodeBlock skips blanks and does not say how much was padding, so
  // the form is checked here and the padding taken off after.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  for (char c : text.substr(0, text.size() - padding)) {
    if (!IsBase64Letter(c)) return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), Bytes(text),
                      static_cast<int>(text.size())) < 0) {
    return std::nullopt;
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c) || keep.find(c) != std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xf]);
  }
  return out;
}

std::string Sha1Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) {
    Fail("SHA-1 failed");
  }
  return Hex(digest.data(), size);
}

std::string Sha256FileHex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("SHA-256: cannot read " + file.string());
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    Fail("SHA-256 failed");
  }
  std::array<char, 1 << 16> block{};
  while (in) {
    in.read(block.data(), block.size());
    auto read = static_cast<std::size_t>(in.gcount());
    if (read != 0 && EVP_DigestUpdate(context.get(), block.data(), read) != 1) {
      Fail("SHA-256 failed");
    }
  }
  if (in.bad()) throw std::runtime_error("SHA-256: cannot read " + file.string());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) Fail("SHA-256 failed");
  return Hex(digest.data(), size);
}

std::string HmacSha1(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  std::size_t size = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(), Bytes(data),
                 data.size(), mac.data(), mac.size(), &size)) {
    Fail("HMAC-SHA1 failed");
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), size);
}

std::string HmacSha1Hex(std::string_view key, std::string_view data) {
  auto mac = HmacSha1(key, data);
  return Hex(Bytes(mac), mac.size());
}

std::string RsaEncryptPkcs1(std::string_view publicKeyDer, std::string_view plain) {
  auto key = ReadPublicKey(publicKeyDer);
  auto context = PaddedContext(key.get(), EVP_PKEY_encrypt_init, "RSA encryption: cannot start");
  return Run(context.get(), EVP_PKEY_encrypt, plain, "RSA encryption failed");
}

std::string RsaDecryptPkcs1(std::string_view privateKeyDer, std::string_view cipher) {
  auto key = ReadRsaKey(privateKeyDer, "private", [](const unsigned char** cursor, long size) {
    return d2i_AutoPrivateKey(nullptr, cursor, size);
  });
  auto context = PaddedContext(key.get(), EVP_PKEY_decrypt_init, "RSA decryption: cannot start");
  return Run(context.get(), EVP_PKEY_decrypt, cipher, "RSA decryption failed");
}

void CheckRsaPublicKey(std::string_view publicKeyDer) { ReadPublicKey(publicKeyDer); }

std::string RandomUuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    Fail("no random bytes for a UUID");
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = Hex(bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace merolin::platform::crypto
