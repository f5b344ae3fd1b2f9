#include "installer/stores/mozilla_preference.hpp"

#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

// Makes the program read the Windows root store. 98 bytes, no final line
// feed; the same bytes for Thunderbird, whose check and removal compare them.
constexpr std::string_view kPreference =
    "/* Allows Firefox reading Windows certificates */\n"
    "pref(\"security.enterprise_roots.enabled\", true);";

// The preference folders of the installations present.
std::vector<std::string> preferenceFolders(const Run& run, const char* installFolder) {
  std::vector<std::string> folders;
  for (const std::string& root : programFilesRoots(run.folders)) {
    std::string folder = joinPath({root, installFolder, "defaults", "pref"});
    if (exists(folder)) folders.push_back(std::move(folder));
  }
  return folders;
}

std::string preferenceFile(const std::string& folder) { return joinPath({folder, "kestrune-trust-win-certs.js"}); }

}  // namespace

StoreOutcome installMozillaPreference(Run& run, const char* installFolder, const char* line) {
  bool found = false;
  for (const std::string& folder : preferenceFolders(run, installFolder)) {  // never created
    (void)replaceFile(preferenceFile(folder), kPreference);
    run.message(line);
    found = true;
  }
  return StoreOutcome::doneIf(found);
}

StoreState checkMozillaPreference(const Run& run, const char* installFolder) {
  const auto folders = preferenceFolders(run, installFolder);
  if (folders.empty()) return StoreState::absent;
  for (const std::string& folder : folders) {
    auto bytes = readWholeFile(preferenceFile(folder));
    if (!bytes || bytes.value != kPreference) return StoreState::notTrusted;
  }
  return StoreState::trusted;
}

RemoveOutcome removeMozillaPreference(const Run& run, const char* installFolder) {
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (const std::string& folder : preferenceFolders(run, installFolder)) {
    const std::string file = preferenceFile(folder);
    if (!exists(file)) continue;
    auto bytes = readWholeFile(file);
    if (!bytes || bytes.value != kPreference)
      outcome = worseOf(outcome, RemoveOutcome::changedSince);
    else
      outcome = worseOf(outcome, removeFile(file) ? RemoveOutcome::removed : RemoveOutcome::failed);
  }
  return outcome;
}
