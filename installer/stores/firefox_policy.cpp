// Every Firefox on the machine, wherever and whenever it is installed, reads the
// Windows root store by the enterprise policy (installer/stores/mozilla_policy.hpp).
#include "installer/stores/mozilla_policy.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kApplication = "Firefox";
constexpr const char* kName = "firefox policy";

StoreOutcome install(Run& run) { return installMozillaPolicy(run, kApplication, kName); }
StoreState checkTrust(Run&) { return checkMozillaPolicy(kApplication); }
RemoveOutcome removeOurs(Run& run) { return removeMozillaPolicy(run, kApplication); }

}  // namespace

extern const Store firefoxPolicyStore{kName, install, checkTrust, removeOurs};
