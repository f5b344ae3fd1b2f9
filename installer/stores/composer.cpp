// Composer: its global cafile names the curl bundle.
#include "installer/stores/stores.hpp"
#include "installer/stores/user_tool.hpp"

namespace {

// The value is read from Composer's global config.json where it can be;
// Composer itself makes every change. COLUMNS and LINES: without them each
// start of Composer starts stty twice to learn the terminal's size, of a
// terminal it does not have here.
const UserToolSetting kSetting{"composer",
                               {"config", "--global", "cafile"},
                               {"config", "--global", "--unset", "cafile"},
                               readComposerCafile,
                               {"COLUMNS=80", "LINES=24"}};

StoreOutcome install(Run& run) {
  return configureUserTool(run, kSetting, {"config", "--global", "cafile", run.caBundleCurlFile},
                           "composer install certificate");
}

StoreState checkTrust(Run& run) { return checkUserTool(run, kSetting, run.caBundleCurlFile); }
RemoveOutcome removeOurs(Run& run) { return removeUserToolSetting(run, kSetting, run.caBundleCurlFile); }

}  // namespace

extern const Store composerStore{"composer", install, checkTrust, removeOurs};
