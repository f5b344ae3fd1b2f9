// The machine's root store: the certificate of this run added through
// certutil. The one store whose failure ends the run. Our entries are known by
// the SHA-1 thumbprints of the certificates in the CA files.
#include <string>
#include <vector>

#include "installer/command.hpp"
#include "installer/machine_trust.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"

namespace {

StoreOutcome install(Run& run) {
  if (!runCommand(systemProgram("certutil"), {"-addstore", "Root", run.caLastFile}))
    return StoreOutcome::endsRun(kErrorInstall);
  run.message("windows install certificate");
  return StoreOutcome::done();
}

bool inRootStore(const std::string& thumbprint) {
  return static_cast<bool>(runCommand(systemProgram("certutil"), {"-verifystore", "Root", thumbprint}));
}

// Trusted while the last file's certificate, the one the service signs
// with, is in the root store: one that holds only an older certificate of
// ours is stale, and a repair adds the new one. Without a last file, any
// certificate of the list counts.
StoreState checkTrust(Run& run) {
  std::vector<std::string> wanted;
  if (auto last = readOurCaFile(run, run.caLastFile)) wanted = certificateThumbprints(*last).value;
  if (wanted.empty()) wanted = ourThumbprints(run);
  for (const std::string& thumbprint : wanted)
    if (inRootStore(thumbprint)) return StoreState::trusted;
  return StoreState::notTrusted;
}

// Every certificate of ours is deleted by its thumbprint, whether or not it is
// there: a delete that fails counts as a failure only while the entry can
// still be found.
RemoveOutcome removeOurs(Run& run) {
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (const std::string& thumbprint : ourThumbprints(run)) {
    if (runCommand(systemProgram("certutil"), {"-delstore", "Root", thumbprint}))
      outcome = worseOf(outcome, RemoveOutcome::removed);
    else if (inRootStore(thumbprint))
      outcome = worseOf(outcome, RemoveOutcome::failed);
  }
  return outcome;
}

}  // namespace

extern const Store windowsRootStore{"windows", install, checkTrust, removeOurs};
