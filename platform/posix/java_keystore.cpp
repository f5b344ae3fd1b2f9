// POSIX side of installer/java_keystore.hpp: PKCS12 and SHA-1 through
// libcrypto, the store file through plain system calls.
//
// Java lists a PKCS12 certificate as a trusted entry only when it carries
// Java's trusted-key-usage attribute, under its friendly name lower-cased;
// anything else (keys, other bags, certificates without that attribute) is
// left to keytool.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "installer/java_keystore.hpp"

namespace {

using Entries = std::vector<KeystoreEntry>;

constexpr const char* kTrustedKeyUsage = "2.16.840.1.113894.746875.1.1";

struct FreePkcs12 {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct FreeSafes {
  void operator()(STACK_OF(PKCS7) * p) const { sk_PKCS7_pop_free(p, PKCS7_free); }
};
struct FreeBags {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * p) const { sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free); }
};
struct FreeObject {
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), FreeBags>;

// The key derivations' iteration counts come from the file: a store that
// asks for more than ten times what Java writes (10,000) is keytool's, which
// has bounds of its own and runs under the command runner's time limit.
constexpr long kIterationLimit = 100000;

bool iterationsWithinLimit(const ASN1_INTEGER* iterations) {
  if (iterations == nullptr) return true;  // the default, one
  const long n = ASN1_INTEGER_get(iterations);
  return n > 0 && n <= kIterationLimit;
}

// The iteration count of a password-based encryption (PKCS#5 v2 with PBKDF2,
// or one of PKCS12's own schemes) within the limit; false for any other.
bool encryptionWithinLimit(const X509_ALGOR* algorithm) {
  if (algorithm == nullptr) return false;
  bool within = false;
  if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
    PBE2PARAM* scheme =
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    if (scheme != nullptr && scheme->keyfunc != nullptr && OBJ_obj2nid(scheme->keyfunc->algorithm) == NID_id_pbkdf2) {
      PBKDF2PARAM* derivation =
          static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter));
      within = derivation != nullptr && iterationsWithinLimit(derivation->iter);
      PBKDF2PARAM_free(derivation);
    }
    PBE2PARAM_free(scheme);
  } else {
    PBEPARAM* scheme =
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
    within = scheme != nullptr && iterationsWithinLimit(scheme->iter);
    PBEPARAM_free(scheme);
  }
  return within;
}

bool hasAttribute(const PKCS12_SAFEBAG* bag, const ASN1_OBJECT* type) {
  const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS12_SAFEBAG_get0_attrs(bag);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i)
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(attributes, i)), type) == 0) return true;
  return false;
}

// One safe bag as a trusted entry; an error for anything else.
Result<KeystoreEntry> trustedEntry(PKCS12_SAFEBAG* bag, const ASN1_OBJECT* trustedKeyUsage) {
  using R = Result<KeystoreEntry>;
  if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag || PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
    return R::failure("a PKCS12 bag other than a certificate");
  if (!hasAttribute(bag, trustedKeyUsage)) return R::failure("a PKCS12 certificate without Java's trust attribute");
  // Java would not load a store holding anything but a certificate there.
  // Its DER comes back as libcrypto encodes it, which for the DER that
  // keytool writes is the same bytes.
  X509* certificate = PKCS12_SAFEBAG_get1_cert(bag);
  unsigned char* encoded = nullptr;
  const int length = certificate == nullptr ? -1 : i2d_X509(certificate, &encoded);
  X509_free(certificate);
  if (length <= 0) return R::failure("a PKCS12 certificate that does not decode");
  std::string der(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  OPENSSL_free(encoded);
  char* name = PKCS12_get_friendlyname(bag);
  if (name == nullptr) return R::failure("a PKCS12 certificate without a friendly name");
  std::string alias = pkcs12Alias(name);
  OPENSSL_free(name);
  return R{{std::move(alias), true, {std::move(der)}}, {}};
}

}  // namespace

Result<std::vector<KeystoreEntry>> readPkcs12(std::string_view bytes, std::string_view password) {
  using R = Result<Entries>;
  const std::string pass(password);
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, FreePkcs12> store(d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())));
  if (!store || at != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size())
    return R::failure("not a PKCS12 store");
  const bool mac = PKCS12_mac_present(store.get()) == 1;
  if (mac) {
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, store.get());
    if (!iterationsWithinLimit(iterations)) return R::failure("a PKCS12 MAC of more iterations than read here");
  }
  if (mac && PKCS12_verify_mac(store.get(), pass.c_str(), -1) != 1)
    return R::failure("a PKCS12 store that does not verify with the password");
  std::unique_ptr<ASN1_OBJECT, FreeObject> trustedKeyUsage(OBJ_txt2obj(kTrustedKeyUsage, 1));
  std::unique_ptr<STACK_OF(PKCS7), FreeSafes> safes(PKCS12_unpack_authsafes(store.get()));
  if (!trustedKeyUsage || !safes) return R::failure("a PKCS12 store whose contents do not decode");
  Entries entries;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    Bags bags;
    const int kind = OBJ_obj2nid(safe->type);
    if (kind == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(safe));
    } else if (kind == NID_pkcs7_encrypted && mac) {
      // Encrypted with the password that the MAC has just proved.
      if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr ||
          !encryptionWithinLimit(safe->d.encrypted->enc_data->algorithm))
        return R::failure("PKCS12 contents encrypted otherwise than read here");
      bags.reset(PKCS12_unpack_p7encdata(safe, pass.c_str(), -1));
    } else {
      return R::failure("PKCS12 contents of a kind not read here");
    }
    if (!bags) return R::failure("PKCS12 contents that do not decode");
    for (int k = 0; k < sk_PKCS12_SAFEBAG_num(bags.get()); ++k) {
      auto entry = trustedEntry(sk_PKCS12_SAFEBAG_value(bags.get(), k), trustedKeyUsage.get());
      if (!entry) return R::failure(entry.error);
      entries.push_back(std::move(entry.value));
    }
  }
  return R{std::move(entries), {}};
}

std::string sha1Digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Result<std::string> readKeystoreFile(const std::string& path) {
  using R = Result<std::string>;
  // Non-blocking, so that a FIFO in the store's place is refused below
  // instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return R::failure("open " + path + ": " + std::strerror(errno));
  struct stat facts {};
  std::string out;
  std::string error;
  if (::fstat(fd, &facts) != 0) {
    error = std::string("stat: ") + std::strerror(errno);
  } else if (!S_ISREG(facts.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<std::uint64_t>(facts.st_size) > kKeystoreFileLimit) {
    error = "larger than a trust store";
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::string("read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      // A file that grows while it is read is bounded too.
      if (out.size() > kKeystoreFileLimit) {
        error = "larger than a trust store";
        break;
      }
    }
  }
  ::close(fd);
  if (!error.empty()) return R::failure(path + ": " + error);
  return R{std::move(out), {}};
}
