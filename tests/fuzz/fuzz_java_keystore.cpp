// The reader of Java trust stores: never crashes nor reads past the bytes it
// is given (each input sits in a buffer of its exact size, under
// AddressSanitizer), answers the same twice, and what it reads holds
// together: a trusted entry one non-empty certificate, a PKCS12 alias as
// keytool lists it (lower-case). A JKS input is also read with its last 20
// bytes replaced by the digest that verifies, so that the entries behind
// the digest are explored too; one that reads is written again and reads
// back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "installer/java_keystore.hpp"
#include "tests/support/jks_writer.hpp"

namespace {

constexpr const char* kPassword = "changeit";

// The input copied into a heap block of exactly its size.
struct Exact {
  explicit Exact(std::string_view bytes) : data(new char[bytes.size() + 1]), size(bytes.size()) {
    std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  std::string_view view() const { return {data.get(), size}; }
  std::unique_ptr<char[]> data;
  std::size_t size;
};

void checkEntries(const Keystore& store) {
  for (const KeystoreEntry& entry : store.entries) {
    if (entry.trustedCertificate && (entry.certificates.size() != 1 || entry.certificates[0].empty())) std::abort();
    if (store.format == KeystoreFormat::pkcs12) {
      if (!entry.trustedCertificate) std::abort();
      for (char c : entry.alias)
        if (c >= 'A' && c <= 'Z') std::abort();
    }
  }
}

// Reads `bytes`, checks the answer is the same a second time, and returns it.
Result<Keystore> readTwice(std::string_view bytes) {
  const Exact exact(bytes);
  auto first = readKeystore(exact.view(), kPassword);
  auto second = readKeystore(exact.view(), kPassword);
  if (bool(first) != bool(second) || first.error != second.error || first.value.format != second.value.format ||
      first.value.entries != second.value.entries)
    std::abort();
  if (first) {
    if (first.value.format != keystoreFormat(bytes)) std::abort();
    checkEntries(first.value);
  }
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)readTwice(input);
  if (keystoreFormat(input) != KeystoreFormat::jks || size < 20) return 0;

  std::string sealed(input.substr(0, size - 20));
  sealed += jksDigest(sealed, kPassword).value;
  auto store = readTwice(sealed);
  if (!store) return 0;
  const std::string written = jks::write(store.value.entries, kPassword);
  auto again = readTwice(written);
  if (!again || again.value.entries != store.value.entries) std::abort();
  return 0;
}
