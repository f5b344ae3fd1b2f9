// Node.js: the machine variable NODE_EXTRA_CA_CERTS names the list file
// (installer/stores/machine_variable.hpp). Set whether or not Node.js is
// installed (one installed later finds it), and counted as done whatever
// setx answers.
#include "installer/stores/machine_variable.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kVariable = "NODE_EXTRA_CA_CERTS";

StoreOutcome install(Run& run) {
  setMachineVariable(kVariable, run.caListFile);
  run.message("nodejs install certificate");
  return StoreOutcome::done();
}

StoreState checkTrust(Run& run) { return checkMachineVariable(kVariable, run.caListFile); }

// Deleted only while it names our list file.
RemoveOutcome removeOurs(Run& run) { return removeMachineVariable(kVariable, run.caListFile); }

}  // namespace

extern const Store nodeJsStore{"nodejs", install, checkTrust, removeOurs};
