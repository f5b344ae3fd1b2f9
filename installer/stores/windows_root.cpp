// The machine's root store: the certificate of this run added through
// certutil. The one store whose failure ends the run.
#include "installer/command.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"

namespace {

StoreOutcome install(Run& run) {
  if (!runCommand(systemProgram("certutil"), {"-addstore", "Root", run.caLastFile}))
    return StoreOutcome::endsRun(kErrorInstall);
  run.message("windows install certificate");
  return StoreOutcome::done();
}

}  // namespace

extern const Store windowsRootStore{"windows", install};
