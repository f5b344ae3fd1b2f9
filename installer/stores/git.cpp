// git: its global http.sslCAInfo names the curl bundle.
#include "installer/stores/stores.hpp"
#include "installer/stores/user_tool.hpp"

namespace {

const UserToolSetting kSetting{"git",
                               {"config", "--global", "--get", "http.sslCAInfo"},
                               {"config", "--global", "--unset", "http.sslCAInfo"},
                               {},
                               {}};

StoreOutcome install(Run& run) {
  return configureUserTool(run, kSetting, {"config", "--global", "http.sslCAInfo", run.caBundleCurlFile},
                           "git install certificate");
}

StoreState checkTrust(Run& run) { return checkUserTool(run, kSetting, run.caBundleCurlFile); }
RemoveOutcome removeOurs(Run& run) { return removeUserToolSetting(run, kSetting, run.caBundleCurlFile); }

}  // namespace

extern const Store gitStore{"git", install, checkTrust, removeOurs};
