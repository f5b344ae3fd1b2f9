// The two other runs the program offers beside the installation: the removal
// of what it added, and a check that changes nothing.
#include <string>
#include <vector>

#include "installer/files.hpp"
#include "installer/install.hpp"
#include "installer/status.hpp"

namespace {

std::string systemDrive() { return environmentVariable("SystemDrive") + kPathSeparator; }

}  // namespace

void uninstall(StatusRecord& installationInfo) {
  Run run(installationInfo, systemDrive());
  std::vector<std::string_view> failed = removeStores(run, removalSequence());
  if (!failed.empty()) installationInfo.setFailedStores(std::vector<std::string>(failed.begin(), failed.end()));
}

std::vector<StoreCheck> checkMachine() {
  StatusRecord scratch(nullptr);  // the check's own lines are not shown
  Run run(scratch, systemDrive());
  std::span<const Store* const> stores = installationSequence();
  std::vector<StoreState> states = checkStores(run, stores);
  std::vector<StoreCheck> checks;
  for (std::size_t i = 0; i < stores.size(); ++i) checks.push_back({stores[i]->name, states[i]});
  return checks;
}
