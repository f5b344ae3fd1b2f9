// The installation sequence: one table of stores, strictly in order, each
// awaited. Only two failures end it and reach the user (the download, and
// the Windows root store); every other store's failure shows as an empty or
// missing line.
#include "installer/install.hpp"

#include "installer/files.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"

namespace {

const Store* const kInstallationSequence[] = {
    &caFilesStore,  // download, check, the three CA files
    &windowsRootStore, &firefoxStore, &nodeJsStore, &gitStore, &composerStore, &javaStore, &googleDriveStore,
};

}  // namespace

std::span<const Store* const> installationSequence() { return kInstallationSequence; }

void runStores(Run& run, StatusRecord& installationInfo, std::span<const Store* const> stores) {
  for (const Store* store : stores) {
    StoreOutcome outcome = store->run(run);
    switch (outcome.kind) {
      case StoreOutcome::Kind::done:
      case StoreOutcome::Kind::stopped: break;
      case StoreOutcome::Kind::nothingToDo: run.message(""); break;
      case StoreOutcome::Kind::endsRun: installationInfo.setError(outcome.error); return;
    }
  }
}

void install(StatusRecord& installationInfo) {
  Run run(installationInfo, environmentVariable("SystemDrive") + kPathSeparator);
  runStores(run, installationInfo, installationSequence());
}
