// POSIX side of installer/machine_trust.hpp: thumbprints through libcrypto,
// machine variables in the registry stand-in under the system drive.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer/files.hpp"
#include "installer/machine_trust.hpp"
#include "installer/paths.hpp"
#include "platform/posix/registry_stand_in.hpp"

namespace {

// The file that stands for the registry value, or empty without a system drive.
std::string registryFile(const std::string& name) {
  const std::string drive = environmentVariable("SystemDrive");
  if (drive.empty() || name.empty() || name.find('/') != std::string::npos) return {};
  return joinPath({drive, "Registry", "Environment", name});
}

std::string registryValueFile(const std::string& key, const std::string& value) {
  const std::string folder = registryKeyFolder(key);
  if (folder.empty() || value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos)
    return {};
  return joinPath({folder, value});
}

// A value's file removed; one that is not there is no failure.
Status removeValueFile(const std::string& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return Status::failure("remove " + file + ": " + std::strerror(errno));
  return Status::ok();
}

}  // namespace

std::string registryKeyFolder(const std::string& key) {
  const std::string drive = environmentVariable("SystemDrive");
  if (drive.empty() || key.empty()) return {};
  std::string folder = joinPath({drive, "Registry"});
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = key.find('\\', start);
    const std::string element = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (element.empty() || element == "." || element == ".." || element.find('/') != std::string::npos) return {};
    folder = joinPath({folder, element});
    if (end == std::string::npos) return folder;
    start = end + 1;
  }
}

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

Result<CertificateFacts> certificateFacts(std::string_view block) {
  using R = Result<CertificateFacts>;
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  if (bio == nullptr) return R::failure("out of memory");
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) return R::failure("a certificate that does not decode");
  CertificateFacts facts;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool hashed = X509_digest(certificate, EVP_sha256(), digest, &length) == 1;
  auto* constraints =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr));
  facts.isCa = constraints != nullptr && constraints->ca != 0;
  BASIC_CONSTRAINTS_free(constraints);
  X509_free(certificate);
  if (!hashed) return R::failure("the certificate's SHA-256 could not be computed");
  facts.sha256.assign(reinterpret_cast<const char*>(digest), length);
  return R{std::move(facts), {}};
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
  return removeValueFile(file);
}

std::optional<std::string> machineRegistryString(const std::string& key, const std::string& value) {
  const std::string file = registryValueFile(key, value);
  if (file.empty()) return std::nullopt;
  auto bytes = readWholeFile(file);
  if (!bytes) return std::nullopt;
  return bytes.value;
}

Status setMachineRegistryString(const std::string& key, const std::string& value, const std::string& data) {
  const std::string file = registryValueFile(key, value);
  if (file.empty()) return Status::failure("no registry for " + key + "\\" + value);
  if (auto made = createFolders(registryKeyFolder(key)); !made) return made;
  return replaceFile(file, data);
}

Status removeMachineRegistryString(const std::string& key, const std::string& value) {
  const std::string file = registryValueFile(key, value);
  if (file.empty()) return Status::failure("no registry for " + key + "\\" + value);
  return removeValueFile(file);
}

bool machineRegistryKeyExists(const std::string& key) {
  const std::string folder = registryKeyFolder(key);
  struct stat st {};
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint32_t> machineRegistryDword(const std::string& key, const std::string& value) {
  auto bytes = machineRegistryString(key, value);
  if (!bytes) return std::nullopt;
  return dwordOfBytes(*bytes);
}

bool machineRegistryValueExists(const std::string& key, const std::string& value) {
  const std::string file = registryValueFile(key, value);
  struct stat st {};
  return !file.empty() && ::lstat(file.c_str(), &st) == 0;
}

Status setMachineRegistryDword(const std::string& key, const std::string& value, std::uint32_t data) {
  const std::string file = registryValueFile(key, value);
  if (file.empty()) return Status::failure("no registry for " + key + "\\" + value);
  if (!machineRegistryKeyExists(key)) return Status::failure("set " + key + "\\" + value + ": no such key");
  return replaceFile(file, dwordBytes(data));
}

Result<bool> createMachineRegistryKey(const std::string& key) {
  const std::string folder = registryKeyFolder(key);
  if (folder.empty()) return Result<bool>::failure("no registry for " + key);
  // The stand-in has no keys of Windows' own (SOFTWARE\Policies): the
  // parents are made as Windows has them, the key itself by one mkdir.
  if (auto made = createFolders(parentPath(folder)); !made) return Result<bool>::failure(made.error);
  if (::mkdir(folder.c_str(), 0755) == 0) return Result<bool>{true, {}};
  if (errno == EEXIST && machineRegistryKeyExists(key)) return Result<bool>{false, {}};
  return Result<bool>::failure("create " + folder + ": " + std::strerror(errno));
}

Result<bool> removeEmptyMachineRegistryKey(const std::string& key) {
  const std::string folder = registryKeyFolder(key);
  if (folder.empty()) return Result<bool>::failure("no registry for " + key);
  // rmdir takes only an empty folder: a key with a value or a key in it stays.
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return Result<bool>{true, {}};
  if (errno == ENOTEMPTY || errno == EEXIST) return Result<bool>{false, {}};
  return Result<bool>::failure("remove " + folder + ": " + std::strerror(errno));
}

std::vector<std::string> machineRegistrySubkeys(const std::string& key) {
  const std::string folder = registryKeyFolder(key);
  if (folder.empty()) return {};
  auto names = listFolderNames(folder);
  return names ? names.value : std::vector<std::string>{};
}
