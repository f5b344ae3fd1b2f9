// Composer: its global cafile names the curl bundle.
#include "installer/stores/stores.hpp"
#include "installer/stores/user_tool.hpp"

namespace {

const UserToolSetting kSetting{
    "composer", {"config", "--global", "cafile"}, {"config", "--global", "--unset", "cafile"}};

StoreOutcome install(Run& run) {
  return configureUserTool(run, "composer", {"config", "--global", "cafile", run.caBundleCurlFile},
                           "composer install certificate");
}

StoreState checkTrust(Run& run) { return checkUserTool(run, kSetting, run.caBundleCurlFile); }
RemoveOutcome removeOurs(Run& run) { return removeUserToolSetting(run, kSetting, run.caBundleCurlFile); }

}  // namespace

extern const Store composerStore{"composer", install, checkTrust, removeOurs};
