#pragma once
// A throw-away self-signed certificate for 127.0.0.1 and 127.0.0.2 (loopback that a proxy
// is not bypassed for), made at test time.

#include <filesystem>

namespace test_helpers {

struct TlsFiles {
  std::filesystem::path cert;  // PEM certificate (also usable as the CA file)
  std::filesystem::path key;   // PEM private key
};

// Writes cert.pem and key.pem into `dir`; throws on failure.
TlsFiles make_self_signed_cert(const std::filesystem::path& dir);

}  // namespace test_helpers
