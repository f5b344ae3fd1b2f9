// git: its global http.sslCAInfo names the curl bundle.
#include "installer/stores/stores.hpp"
#include "installer/stores/user_tool.hpp"

namespace {

StoreOutcome install(Run& run) {
  return configureUserTool(run, "git", {"config", "--global", "http.sslCAInfo", run.caBundleCurlFile},
                           "git install certificate");
}

}  // namespace

extern const Store gitStore{"git", install};
