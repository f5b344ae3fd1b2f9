#include "installer/exit_codes.hpp"

#include "installer/install.hpp"
#include "installer/status.hpp"

int runExitCode(const InstallationInfo& info) {
  if (!info.Error.empty()) return kExitFailed;
  return info.RestartNeeded ? kExitRestartNeeded : kExitDone;
}

int checkExitCode(std::span<const StoreCheck> checks) {
  for (const StoreCheck& check : checks)
    if (check.state == StoreState::notTrusted || check.state == StoreState::othersInPlace) return kExitCheckNotTrusted;
  return kExitCheckTrusted;
}
