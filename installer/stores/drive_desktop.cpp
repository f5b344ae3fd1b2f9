// Google Drive for desktop (GoogleDriveFS.exe) ignores the old sync client's
// profile files. It takes its trusted roots from one machine-wide setting
// that its administrators' documentation gives: the string value
// TrustedRootCertsFile of HKLM\SOFTWARE\Google\DriveFS, naming a PEM file,
// read when the client starts. It gets the full bundle (the public roots and
// ours, so that the client keeps trusting every other server), and a running
// client of this session is started again, as the desktop user, to read it.
// The value lives in the registry's 64-bit view, which the 64-bit client
// reads (installer/machine_trust.hpp).
#include "installer/command.hpp"
#include "installer/drive_restart.hpp"
#include "installer/machine_trust.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kKey = "SOFTWARE\\Google\\DriveFS";
constexpr const char* kValue = "TrustedRootCertsFile";

// Its program folder (the client is 64-bit only, so never under the x86
// root), or its settings key.
bool clientInstalled(const Run& run) {
  return exists(joinPath({run.folders.programFiles, "Google", "Drive File Stream"})) || machineRegistryKeyExists(kKey);
}

StoreOutcome install(Run& run) {
  if (!clientInstalled(run)) return StoreOutcome::nothingToDo();
  const std::string& ours = run.caBundleCurlFile;
  const auto value = machineRegistryString(kKey, kValue);
  // Someone's own roots file stays; an empty value or one naming a file that
  // is gone trusts nothing useful and is replaced.
  if (value && !value->empty() && *value != ours && exists(*value)) {
    run.message("google drive for desktop: left as it is, names another file");
    return StoreOutcome::done();
  }
  if (value != ours && !setMachineRegistryString(kKey, kValue, ours)) return StoreOutcome::stopped();
  run.message("google drive for desktop install certificate");
  // Also when the value named our bundle already: the bundle's bytes may have
  // changed in this run (a new certificate), and the client reads the file
  // only when it starts.
  if (!restartDesktopClient(kDriveDesktopClientImage)) run.restartNeeded();
  return StoreOutcome::done();
}

// Someone's own roots file, which the installation leaves, is told apart
// from a value that trusts nothing useful (empty, or a file that is gone).
StoreState checkTrust(Run& run) {
  if (!clientInstalled(run)) return StoreState::absent;
  const auto value = machineRegistryString(kKey, kValue);
  if (value == run.caBundleCurlFile) return StoreState::trusted;
  return value && !value->empty() && exists(*value) ? StoreState::othersInPlace : StoreState::notTrusted;
}

// Deleted only while it names our bundle; the key stays.
RemoveOutcome removeOurs(Run& run) {
  const auto value = machineRegistryString(kKey, kValue);
  if (!value || value->empty()) return RemoveOutcome::nothingOfOurs;
  if (*value != run.caBundleCurlFile) return RemoveOutcome::changedSince;
  return removeMachineRegistryString(kKey, kValue) ? RemoveOutcome::removed : RemoveOutcome::failed;
}

}  // namespace

extern const Store driveDesktopStore{"google drive for desktop", install, checkTrust, removeOurs};
