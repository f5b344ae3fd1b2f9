// Thunderbird keeps roots of its own and, like Firefox, reads the Windows
// root store once told to: each installation gets the same preference file
// as Firefox (installer/stores/mozilla_preference.hpp).
#include "installer/stores/mozilla_preference.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kInstallFolder = "Mozilla Thunderbird";

StoreOutcome install(Run& run) {
  return installMozillaPreference(run, kInstallFolder, "thunderbird install certificate");
}
StoreState checkTrust(Run& run) { return checkMozillaPreference(run, kInstallFolder); }
RemoveOutcome removeOurs(Run& run) { return removeMozillaPreference(run, kInstallFolder); }

}  // namespace

extern const Store thunderbirdStore{"thunderbird", install, checkTrust, removeOurs};
