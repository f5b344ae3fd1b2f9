// Node.js: the machine variable NODE_EXTRA_CA_CERTS names the list file. Set
// whether or not Node.js is installed (one installed later finds it), and
// counted as done whatever setx answers.
#include "installer/command.hpp"
#include "installer/stores/stores.hpp"

namespace {

StoreOutcome install(Run& run) {
  (void)runCommand(systemProgram("setx"), {"NODE_EXTRA_CA_CERTS", run.caListFile, "/m"});
  run.message("nodejs install certificate");
  return StoreOutcome::done();
}

}  // namespace

extern const Store nodeJsStore{"nodejs", install};
