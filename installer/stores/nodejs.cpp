// Node.js: the machine variable NODE_EXTRA_CA_CERTS names the list file. Set
// whether or not Node.js is installed (one installed later finds it), and
// counted as done whatever setx answers. The check and the removal read and
// delete the variable directly (installer/machine_trust.hpp): setx cannot
// delete one.
#include "installer/command.hpp"
#include "installer/machine_trust.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kVariable = "NODE_EXTRA_CA_CERTS";

StoreOutcome install(Run& run) {
  (void)runCommand(systemProgram("setx"), {kVariable, run.caListFile, "/m"});
  run.message("nodejs install certificate");
  return StoreOutcome::done();
}

StoreState checkTrust(Run& run) {
  return machineEnvironmentVariable(kVariable) == run.caListFile ? StoreState::trusted : StoreState::notTrusted;
}

// Deleted only while it names our list file.
RemoveOutcome removeOurs(Run& run) {
  auto value = machineEnvironmentVariable(kVariable);
  if (!value) return RemoveOutcome::nothingOfOurs;
  if (*value != run.caListFile) return RemoveOutcome::changedSince;
  return removeMachineEnvironmentVariable(kVariable) ? RemoveOutcome::removed : RemoveOutcome::failed;
}

}  // namespace

extern const Store nodeJsStore{"nodejs", install, checkTrust, removeOurs};
