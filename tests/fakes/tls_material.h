#pragma once

#include <filesystem>

namespace merolin::testing {

// Certificates made at build time by the openssl command: a test CA, a server
// certificate it signed for 127.0.0.1, localhost and the test buckets
// (*.cos.ap-test.localhost), and a self-signed one with the same names that
// no client trusts.
struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path privateKey;
};

std::filesystem::path TestCaCertificate();
TlsFiles TrustedServerTls();
TlsFiles UntrustedServerTls();

}  // namespace merolin::testing
