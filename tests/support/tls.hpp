// The tests' throw-away TLS certificates (fixtures/tls/make-pki.sh), made
// once into the build tree at first use. Header-only: it needs FIXTURES_DIR
// and PKI_DIR, which the test executables define.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(FIXTURES_DIR) || !defined(PKI_DIR)
#error "support/tls.hpp needs FIXTURES_DIR and PKI_DIR"
#endif

namespace testing_tls {

// The folder holding root.pem/.key, server, other-name, expired and
// self-signed (.pem and .key each): see make-pki.sh.
inline std::filesystem::path pkiDir() {
  static const std::filesystem::path dir = [] {
    const std::string command = std::string("'") + FIXTURES_DIR + "/tls/make-pki.sh' '" + PKI_DIR + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-pki.sh failed");
    return std::filesystem::path(PKI_DIR);
  }();
  return dir;
}

inline std::string pem(const std::string& name) { return (pkiDir() / (name + ".pem")).string(); }
inline std::string key(const std::string& name) { return (pkiDir() / (name + ".key")).string(); }

// The stand-in service's arguments for TLS with the certificate `name`.
inline std::vector<std::string> serviceArgs(const std::string& name = "server") {
  return {"--tls-cert", pem(name), "--tls-key", key(name)};
}

}  // namespace testing_tls
