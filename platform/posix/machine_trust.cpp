// POSIX side of installer/machine_trust.hpp: thumbprints through libcrypto,
// machine variables in the registry stand-in under the system drive.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer/files.hpp"
#include "installer/machine_trust.hpp"
#include "installer/paths.hpp"

namespace {

// The file that stands for the registry value, or empty without a system drive.
std::string registryFile(const std::string& name) {
  const std::string drive = environmentVariable("SystemDrive");
  if (drive.empty() || name.empty() || name.find('/') != std::string::npos) return {};
  return joinPath({drive, "Registry", "Environment", name});
}

}  // namespace

Result<std::string> certificateSha1(std::string_view block) {
  using R = Result<std::string>;
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  if (bio == nullptr) return R::failure("out of memory");
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) return R::failure("a certificate that does not decode");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool hashed = X509_digest(certificate, EVP_sha1(), digest, &length) == 1;
  X509_free(certificate);
  if (!hashed) return R::failure("the certificate's SHA-1 could not be computed");
  return R{std::string(reinterpret_cast<const char*>(digest), length), {}};
}

std::optional<std::string> machineEnvironmentVariable(const std::string& name) {
  const std::string file = registryFile(name);
  if (file.empty()) return std::nullopt;
  auto value = readWholeFile(file);
  if (!value) return std::nullopt;
  return value.value;
}

Status removeMachineEnvironmentVariable(const std::string& name) {
  const std::string file = registryFile(name);
  if (file.empty()) return Status::failure("no registry for " + name);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return Status::failure("remove " + file + ": " + std::strerror(errno));
  return Status::ok();
}
