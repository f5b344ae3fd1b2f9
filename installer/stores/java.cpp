// Every Java runtime found in a fixed list of places gets the certificate of
// this run in its trust store, through its own keytool.
#include "app/settings.hpp"
#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

std::vector<std::string> javaHomes(const std::string& systemDrive) {
  std::vector<std::string> homes{joinPath({environmentVariable("LOCALAPPDATA"), "Degoo", "jre"})};
  for (const char* root : programFilesRoots) {
    std::string javaFolder = joinPath({systemDrive, root, "Java"});
    if (auto listing = listFolderNames(javaFolder))
      for (auto& name : listing.value) homes.push_back(joinPath({javaFolder, name}));
    homes.push_back(joinPath({systemDrive, root, "Android", "Android Studio", "jre", "jre"}));
  }
  return homes;
}

namespace {

StoreOutcome install(Run& run) {
  bool done = false;
  for (const std::string& home : javaHomes(run.systemDrive)) {
    std::string store = joinPath({home, "lib", "security", "cacerts"});
    if (!exists(store)) store = joinPath({home, "jre", "lib", "security", "cacerts"});
    // Each runtime's own keytool, as it was installed: a tool of the user's
    // runtime, not one of Windows' own (those come from the system folder).
    std::string keytool = joinPath({home, "bin", "keytool.exe"});
    if (!exists(store) || !exists(keytool)) continue;
    auto result = runCommand(keytool, {"-importcert", "-noprompt", "-trustcacerts", "-storepass",
                                       javaTrustStorePassword(), "-file", run.caLastFile, "-keystore", store});
    // A second run finds the certificate there already: that counts as done.
    if (result || result.value.find("already exists") != std::string::npos) {
      run.message("java install certificate " + store);
      done = true;
    }
  }
  return StoreOutcome::doneIf(done);
}

}  // namespace

extern const Store javaStore{"java", install};
