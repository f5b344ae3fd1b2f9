// The installation sequence: the stores of the table (installer/store_table.cpp).
// The first ones run in order, each awaited; the rest, which only read what
// those made, at once, their lines still in the table's order. Only two failures end it and reach
// the user (the download, and the Windows root store); every other store's
// failure shows as an empty or missing line.
#include "installer/install.hpp"

#include <exception>
#include <string>
#include <vector>

#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"
#include "installer/store_table.hpp"
#include "installer/stores/stores.hpp"
#include "installer/system_folders.hpp"

std::string programDataFolder() { return systemFolders().programData; }

void noteDesktopUser(Run& run) {
  switch (run.desktopUser.kind) {
    case DesktopUser::Kind::thisAccount: break;
    case DesktopUser::Kind::other: run.note("the per-user stores are those of " + run.desktopUser.name); break;
    case DesktopUser::Kind::none:
      run.note("no desktop user (" + run.desktopUser.name + "): the per-user stores are left as they are");
      break;
  }
}

void install(StatusRecord& record) {
  Run run(record, systemFolders());
  noteDesktopUser(run);
  runStores(run, record, installationSequence(), installedInOrderCount());
}

void uninstall(StatusRecord& record) {
  Run run(record, systemFolders());
  noteDesktopUser(run);
  std::vector<std::string_view> failed = removeStores(run, removalSequence(), true, keptWhileOthersFail());
  if (!failed.empty()) record.setFailedStores(std::vector<std::string>(failed.begin(), failed.end()));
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
