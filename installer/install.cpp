// The installation sequence: one table of stores, strictly in order, each
// awaited. Only two failures end it and reach the user (the download, and
// the Windows root store); every other store's failure shows as an empty or
// missing line.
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
    &windowsRootStore, &firefoxStore,     &nodeJsStore,       &gitStore,         &composerStore,
    &javaStore,        &googleDriveStore, &driveDesktopStore, &thunderbirdStore, &pythonStore,
};

// The front-end's progress bars divide by this number, which the build hands
// to both: a store added here without changing it stops the build.
static_assert(std::size(kInstallationSequence) == KESTRUNE_STORE_COUNT,
              "KESTRUNE_STORE_COUNT in CMakeLists.txt must be the number of stores");

const Store* const kRemovalSequence[] = {
    &windowsRootStore, &firefoxStore,     &nodeJsStore,       &gitStore,         &composerStore,
    &javaStore,        &googleDriveStore, &driveDesktopStore, &thunderbirdStore, &pythonStore,
    &caFilesStore,  // the others read the CA files to know what is theirs
    &programStore,  // last of all: its Apps & features entry starts the removal again
};
static_assert(std::size(kRemovalSequence) == std::size(kInstallationSequence), "every store is removed");

// The stores in a user's own profile, in the installation's order.
const Store* const kPerUserSequence[] = {&gitStore, &composerStore, &userJavaStore, &googleDriveStore};

std::string removeLine(std::string_view name, RemoveOutcome outcome) {
  std::string line(name);
  switch (outcome) {
    case RemoveOutcome::removed: return line + " remove certificate";
    case RemoveOutcome::changedSince: return line + ": left as it is, changed since";
    case RemoveOutcome::nothingOfOurs: return line + ": nothing of ours";
    case RemoveOutcome::failed: break;
  }
  return line + ": remove failed";
}

}  // namespace

std::string checkLine(std::string_view name, StoreState state) {
  std::string line(name);
  switch (state) {
    case StoreState::trusted: return line + ": trusted";
    case StoreState::notTrusted: return line + ": not trusted";
    case StoreState::absent: break;
  }
  return line + ": not on this machine";
}

std::span<const Store* const> installationSequence() { return kInstallationSequence; }
std::span<const Store* const> removalSequence() { return kRemovalSequence; }

std::vector<StoreState> checkStores(Run& run, std::span<const Store* const> stores) {
  std::vector<StoreState> states;
  for (const Store* store : stores) {
    StoreState state = StoreState::absent;
    try {
      if (store->check != nullptr) state = store->check(run);
    } catch (const std::exception&) {
      state = StoreState::notTrusted;  // here, but it could not be shown to trust the CA
    }
    run.message(checkLine(store->name, state));
    states.push_back(state);
  }
  return states;
}

std::vector<std::string_view> removeStores(Run& run, std::span<const Store* const> stores) {
  std::vector<std::string_view> failed;
  for (const Store* store : stores) {
    // The CA files tell the stores what is ours, and the program's entry in
    // Apps & features starts the removal again: both kept while a store
    // could not be cleared, so that a later removal can finish it.
    if (store->keptWhileOthersFail && !failed.empty()) {
      run.message(std::string(store->name) + ": kept, a store above failed");
      failed.push_back(store->name);
      continue;
    }
    RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
    try {
      if (store->remove != nullptr) outcome = store->remove(run);
    } catch (const std::exception&) {
      outcome = RemoveOutcome::failed;
    }
    run.message(removeLine(store->name, outcome));
    if (outcome == RemoveOutcome::failed) failed.push_back(store->name);
  }
  return failed;
}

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
  runStores(run, installationInfo, installationSequence());
}

void uninstall(StatusRecord& installationInfo) {
  Run run(installationInfo, systemFolders());
  noteDesktopUser(run);
  std::vector<std::string_view> failed = removeStores(run, removalSequence());
  if (!failed.empty()) installationInfo.setFailedStores(std::vector<std::string>(failed.begin(), failed.end()));
}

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

std::vector<StoreCheck> checkMachine() {
  StatusRecord scratch(nullptr);  // the check's own lines are not shown
  Run run(scratch, systemFolders());
  std::span<const Store* const> stores = installationSequence();
  std::vector<StoreState> states = checkStores(run, stores);
  std::vector<StoreCheck> checks;
  for (std::size_t i = 0; i < stores.size(); ++i) checks.push_back({stores[i]->name, states[i]});
  return checks;
}
