// The AWS CLI and SDKs: AWS_CA_BUNDLE names the curl bundle, which replaces
// their whole list, so it holds the public roots as well as ours.
// Set, checked and removed as installer/stores/machine_variable.hpp says.
#include "installer/stores/machine_variable.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr char kName[] = "aws";
constexpr char kVariable[] = "AWS_CA_BUNDLE";

}  // namespace

extern const Store awsStore{bundleVariableStore<kName, kVariable>()};
