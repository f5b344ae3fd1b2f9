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

// The preference folders of the installations present.
std::vector<std::string> preferenceFolders(const Run& run) {
  std::vector<std::string> folders;
  for (const char* root : programFilesRoots) {
    std::string folder = joinPath({run.systemDrive, root, "Mozilla Firefox", "defaults", "pref"});
    if (exists(folder)) folders.push_back(std::move(folder));
  }
  return folders;
}

std::string preferenceFile(const std::string& folder) { return joinPath({folder, "kestrune-trust-win-certs.js"}); }

StoreOutcome install(Run& run) {
  bool found = false;
  for (const std::string& folder : preferenceFolders(run)) {  // never created
    (void)replaceFile(preferenceFile(folder), kFirefoxPreference);
    run.message("firefox install certificate");
    found = true;
  }
  return StoreOutcome::doneIf(found);
}

// Trusted when every installation has our file, byte for byte.
StoreState checkTrust(Run& run) {
  const auto folders = preferenceFolders(run);
  if (folders.empty()) return StoreState::absent;
  for (const std::string& folder : folders) {
    auto bytes = readWholeFile(preferenceFile(folder));
    if (!bytes || bytes.value != kFirefoxPreference) return StoreState::notTrusted;
  }
  return StoreState::trusted;
}

// Our file goes only while its bytes are exactly ours.
RemoveOutcome removeOurs(Run& run) {
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (const std::string& folder : preferenceFolders(run)) {
    const std::string file = preferenceFile(folder);
    if (!exists(file)) continue;
    auto bytes = readWholeFile(file);
    if (!bytes || bytes.value != kFirefoxPreference)
      outcome = worseOf(outcome, RemoveOutcome::changedSince);
    else
      outcome = worseOf(outcome, removeFile(file) ? RemoveOutcome::removed : RemoveOutcome::failed);
  }
  return outcome;
}

}  // namespace

extern const Store firefoxStore{"firefox", install, checkTrust, removeOurs};
