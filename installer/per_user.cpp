// The per-user part on its own: the stores of the user this process runs as,
// from the CA files an installation left. Apart from the installation
// sequence, so that the per-user companion takes neither the download nor
// the machine's stores with it.
#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "installer/desktop_user.hpp"
#include "installer/install.hpp"
#include "installer/status.hpp"
#include "installer/store_table.hpp"
#include "installer/stores/stores.hpp"
#include "installer/system_folders.hpp"

namespace {

constexpr std::size_t kPerUserStores = std::count_if(std::begin(kStoreTable), std::end(kStoreTable),
                                                     [](const StoreRow& r) { return r.scope == Scope::perUser; });

// The per-user rows' stores, in table order.
constexpr std::array<const Store*, kPerUserStores> kPerUserSequence = [] {
  std::array<const Store*, kPerUserStores> stores{};
  std::size_t n = 0;
  for (const StoreRow& row : kStoreTable)
    if (row.scope == Scope::perUser) stores[n++] = row.perUser;
  return stores;
}();

// What the last installation left in the machine's CA folder, the
// certificate Java imports and the bundle the settings name, taken into the
// run's bundle; false when either is missing or not ours.
bool handedOn(Run& run) {
  auto bundle = readOurCaFile(run, run.caBundleCurlFile);
  if (!bundle || !readOurCaFile(run, run.caLastFile)) return false;
  run.curlBundle = std::move(*bundle);
  return true;
}

}  // namespace

std::span<const Store* const> perUserSequence() { return kPerUserSequence; }

void installPerUser(StatusRecord& record) {
  Run run(record, systemFolders(), DesktopUser::thisAccount());
  if (!handedOn(run)) {
    run.note("no CA files of an installation to hand on in " + run.caDir);
    record.setError(kErrorInstall);
    return;
  }
  runStores(run, record, perUserSequence());
}

void uninstallPerUser(StatusRecord& record) {
  Run run(record, systemFolders(), DesktopUser::thisAccount());
  std::vector<std::string_view> failed = removeStores(run, perUserSequence());
  if (!failed.empty()) record.setFailedStores(std::vector<std::string>(failed.begin(), failed.end()));
}

void repairPerUser(StatusRecord& record) {
  Run run(record, systemFolders(), DesktopUser::thisAccount());
  if (!handedOn(run)) {
    run.message(kRepairNothingInstalled);
    return;
  }
  std::vector<std::string_view> putBack;
  const std::span<const Store* const> stores = perUserSequence();
  repairStores(run, record, stores, storeStates(run, stores, false), stores.size(), false, putBack);
}
