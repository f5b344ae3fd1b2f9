// The Google Cloud CLI: CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE (its property
// core/custom_ca_certs_file) names the curl bundle, which replaces its whole
// list, so it holds the public roots as well as ours.
// Set, checked and removed as installer/stores/machine_variable.hpp says.
#include "installer/stores/machine_variable.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr char kName[] = "gcloud";
constexpr char kVariable[] = "CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE";

}  // namespace

extern const Store gcloudStore{bundleVariableStore<kName, kVariable>()};
