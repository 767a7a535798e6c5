#include "fakes/tls_material.h"

namespace merolin::testing {
namespace {

std::filesystem::path TlsDir() { return MEROLIN_FAKES_TLS_DIR; }

}  // namespace

std::filesystem::path TestCaCertificate() { return TlsDir() / "ca.pem"; }

TlsFiles TrustedServerTls() { return {TlsDir() / "server.pem", TlsDir() / "server.key"}; }

TlsFiles UntrustedServerTls() { return {TlsDir() / "untrusted.pem", TlsDir() / "untrusted.key"}; }

}  // namespace merolin::testing
