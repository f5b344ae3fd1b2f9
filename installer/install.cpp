// The installation sequence: one table of stores. The first ones run in
// order, each awaited; the rest, which only read what those made, at once,
// their lines still in the table's order. Only two failures end it and reach
// the user (the download, and the Windows root store); every other store's
// failure shows as an empty or missing line.
#include "installer/install.hpp"

#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"
#include "installer/system_folders.hpp"

namespace {

const Store* const kInstallationSequence[] = {
    &caFilesStore,  // download, check, the three CA files
    &programStore,  // the program's own copy and its Apps & features entry
    &windowsRootStore, &firefoxStore,      &nodeJsStore,      &gitStore,    &composerStore,        &javaStore,
    &googleDriveStore, &driveDesktopStore, &thunderbirdStore, &pythonStore, &scheduledRepairStore,
};

// The front-end's progress bars divide by this number, which the build hands
// to both: a store added here without changing it stops the build.
static_assert(std::size(kInstallationSequence) == KESTRUNE_STORE_COUNT,
              "KESTRUNE_STORE_COUNT in CMakeLists.txt must be the number of stores");

// The stores at the head of the installation that run one after another:
// the CA files (every later store reads the files, the bundle and the held
// folders they make), the program, and the Windows root store, whose
// failure ends the run before any other store has touched the machine.
constexpr std::size_t kInstalledInOrder = 3;
static_assert(kInstalledInOrder <= std::size(kInstallationSequence));

const Store* const kRemovalSequence[] = {
    &windowsRootStore,     &firefoxStore,      &nodeJsStore,      &gitStore,    &composerStore, &javaStore,
    &googleDriveStore,     &driveDesktopStore, &thunderbirdStore, &pythonStore,
    &scheduledRepairStore,  // its tasks start the copy, which the program's removal takes out
    &caFilesStore,          // the others read the CA files to know what is theirs
    &programStore,          // last of all: its Apps & features entry starts the removal again
};
static_assert(std::size(kRemovalSequence) == std::size(kInstallationSequence), "every store is removed");

}  // namespace

std::span<const Store* const> installationSequence() { return kInstallationSequence; }
std::span<const Store* const> removalSequence() { return kRemovalSequence; }

std::string programDataFolder() { return systemFolders().programData; }

namespace {

// Whose per-user stores the run is about, when it is not this account's.
void noteDesktopUser(Run& run) {
  switch (run.desktopUser.kind) {
    case DesktopUser::Kind::thisAccount: break;
    case DesktopUser::Kind::other: run.note("the per-user stores are those of " + run.desktopUser.name); break;
    case DesktopUser::Kind::none:
      run.note("no desktop user (" + run.desktopUser.name + "): the per-user stores are left as they are");
      break;
  }
}

}  // namespace

void install(StatusRecord& installationInfo) {
  Run run(installationInfo, systemFolders());
  noteDesktopUser(run);
  runStores(run, installationInfo, installationSequence(), kInstalledInOrder);
}

void uninstall(StatusRecord& installationInfo) {
  Run run(installationInfo, systemFolders());
  noteDesktopUser(run);
  std::vector<std::string_view> failed = removeStores(run, removalSequence(), true);
  if (!failed.empty()) installationInfo.setFailedStores(std::vector<std::string>(failed.begin(), failed.end()));
}

std::vector<StoreCheck> checkMachine() {
  StatusRecord scratch(nullptr);  // the check's own lines are not shown
  Run run(scratch, systemFolders());
  std::span<const Store* const> stores = installationSequence();
  std::vector<StoreState> states = checkStores(run, stores, true);
  std::vector<StoreCheck> checks;
  for (std::size_t i = 0; i < stores.size(); ++i) checks.push_back({stores[i]->name, states[i]});
  return checks;
}
