// Each Firefox installation gets a preference file that makes it read the
// Windows root store.
#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

// Makes Firefox read the Windows root store. 98 bytes, no final line feed.
constexpr std::string_view kFirefoxPreference =
    "/* Allows Firefox reading Windows certificates */\n"
    "pref(\"security.enterprise_roots.enabled\", true);";

StoreOutcome install(Run& run) {
  bool found = false;
  for (const char* root : programFilesRoots) {
    std::string folder = joinPath({run.systemDrive, root, "Mozilla Firefox", "defaults", "pref"});
    if (!exists(folder)) continue;  // never created
    (void)replaceFile(joinPath({folder, "kestrune-trust-win-certs.js"}), kFirefoxPreference);
    run.message("firefox install certificate");
    found = true;
  }
  return StoreOutcome::doneIf(found);
}

}  // namespace

extern const Store firefoxStore{"firefox", install};
