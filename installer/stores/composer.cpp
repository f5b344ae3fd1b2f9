// Composer: its global cafile names the curl bundle.
#include "installer/stores/stores.hpp"
#include "installer/stores/user_tool.hpp"

namespace {

StoreOutcome install(Run& run) {
  return configureUserTool(run, "composer", {"config", "--global", "cafile", run.caBundleCurlFile},
                           "composer install certificate");
}

}  // namespace

extern const Store composerStore{"composer", install};
