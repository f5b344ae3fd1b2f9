// Each Firefox installation gets a preference file that makes it read the
// Windows root store (installer/stores/mozilla_preference.hpp).
#include "installer/stores/mozilla_preference.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kInstallFolder = "Mozilla Firefox";

StoreOutcome install(Run& run) { return installMozillaPreference(run, kInstallFolder, "firefox install certificate"); }
StoreState checkTrust(Run& run) { return checkMozillaPreference(run, kInstallFolder); }
RemoveOutcome removeOurs(Run& run) { return removeMozillaPreference(run, kInstallFolder); }

}  // namespace

extern const Store firefoxStore{"firefox", install, checkTrust, removeOurs};
