#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace merolin::testing {

// A key pair made by the test, in DER: the public half a SubjectPublicKeyInfo,
// the private half as OpenSSL writes the key's own form.
struct DerKeyPair {
  std::string publicDer, privateDer;
};

// Takes ownership of `key`.
inline DerKeyPair ToDer(EVP_PKEY* key) {
  DerKeyPair pair;
  unsigned char* out = nullptr;
  int size = i2d_PUBKEY(key, &out);
  pair.publicDer.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  out = nullptr;
  size = i2d_PrivateKey(key, &out);
  pair.privateDer.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  EVP_PKEY_free(key);
  return pair;
}

// One 2048-bit RSA key per test process: making one takes a while.
inline const DerKeyPair& TestRsaKey() {
  static const DerKeyPair pair = ToDer(EVP_RSA_gen(2048));
  return pair;
}

}  // namespace merolin::testing
