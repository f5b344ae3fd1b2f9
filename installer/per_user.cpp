// The per-user part on its own: the stores of the user this process runs as,
// from the CA files an installation left. Apart from the installation
// sequence, so that the per-user companion takes neither the download nor
// the machine's stores with it.
#include <string>
#include <vector>

#include "installer/desktop_user.hpp"
#include "installer/install.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"
#include "installer/system_folders.hpp"

namespace {

// The stores in a user's own profile, in the installation's order.
const Store* const kPerUserSequence[] = {&gitStore, &composerStore, &userJavaStore, &googleDriveStore, &wslStore};

}  // namespace

std::span<const Store* const> perUserSequence() { return kPerUserSequence; }

void installPerUser(StatusRecord& installationInfo) {
  Run run(installationInfo, systemFolders(), DesktopUser::thisAccount());
  // What the last installation left in the machine's CA folder: the
  // certificate Java imports and the bundle the settings name.
  auto bundle = readOurCaFile(run, run.caBundleCurlFile);
  if (!bundle || !readOurCaFile(run, run.caLastFile)) {
    run.note("no CA files of an installation to hand on in " + run.caDir);
    installationInfo.setError(kErrorInstall);
    return;
  }
  run.curlBundle = std::move(*bundle);
  runStores(run, installationInfo, perUserSequence());
}

void uninstallPerUser(StatusRecord& installationInfo) {
  Run run(installationInfo, systemFolders(), DesktopUser::thisAccount());
  std::vector<std::string_view> failed = removeStores(run, perUserSequence());
  if (!failed.empty()) installationInfo.setFailedStores(std::vector<std::string>(failed.begin(), failed.end()));
}
