// OpenSSL and the tools that read its variable rather than the Windows root
// store (Python's ssl module and httpx, on which the AI SDKs stand; uv; Ruby,
// gem and bundler): SSL_CERT_FILE names the curl bundle, which replaces
// their whole list, so it holds the public roots as well as ours.
// Set, checked and removed as installer/stores/machine_variable.hpp says.
#include "installer/stores/machine_variable.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr char kName[] = "openssl";
constexpr char kVariable[] = "SSL_CERT_FILE";

}  // namespace

extern const Store opensslStore{bundleVariableStore<kName, kVariable>()};
