// Every Google Drive profile gets the full bundle as a read-only "cacerts",
// and a running sync client is ended and started again so that it reads it.
// The restart does not wait for the client, which keeps running until the
// user quits it, and gives it the desktop user's rights, not ours.
#include <optional>

#include "installer/command.hpp"
#include "installer/drive_restart.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

std::string driveFolder() { return joinPath({environmentVariable("LOCALAPPDATA"), "Google", "Drive"}); }

StoreOutcome install(Run& run) {
  const std::string driveFolder = ::driveFolder();
  const std::string defaultProfile = joinPath({driveFolder, "user_default"});
  if (!exists(defaultProfile)) (void)createFolders(defaultProfile);

  bool done = false;
  for (const std::string& profile : listFolderNames(driveFolder).value) {
    const std::string trustFile = joinPath({driveFolder, profile, "cacerts"});
    if (exists(trustFile)) {
      (void)setReadOnly(trustFile, false);
      (void)removeFile(trustFile);
    }
    // A file that cannot be written stops the store: later profiles keep
    // their old files and no empty line is added.
    if (!appendToFile(trustFile, run.curlBundle)) return StoreOutcome::stopped();
    (void)setReadOnly(trustFile, true);
    run.message("google drive, profile " + profile);
    if (!restartDesktopClient(kDriveClientImage)) run.restartNeeded();
    done = true;
  }
  return StoreOutcome::doneIf(done);
}

// Our bundle as the last run wrote it; nothing when it cannot be read.
std::optional<std::string> ourBundle(const Run& run) {
  auto bundle = readWholeFile(run.caBundleCurlFile);
  if (!bundle || bundle.value.empty()) return std::nullopt;
  return bundle.value;
}

// Trusted when every profile's trust file is our bundle.
StoreState checkTrust(Run& run) {
  const std::string folder = driveFolder();
  if (!exists(folder)) return StoreState::absent;
  const auto bundle = ourBundle(run);
  const auto profiles = listFolderNames(folder).value;
  if (!bundle || profiles.empty()) return StoreState::notTrusted;
  for (const std::string& profile : profiles) {
    auto bytes = readWholeFile(joinPath({folder, profile, "cacerts"}));
    if (!bytes || bytes.value != *bundle) return StoreState::notTrusted;
  }
  return StoreState::trusted;
}

// Each trust file goes only while its bytes are our bundle. The profile
// folders stay: one may be the client's own.
RemoveOutcome removeOurs(Run& run) {
  const std::string folder = driveFolder();
  const auto bundle = ourBundle(run);
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (const std::string& profile : listFolderNames(folder).value) {
    const std::string trustFile = joinPath({folder, profile, "cacerts"});
    if (!exists(trustFile)) continue;
    auto bytes = readWholeFile(trustFile);
    if (!bundle || !bytes || bytes.value != *bundle) {
      outcome = worseOf(outcome, RemoveOutcome::changedSince);
      continue;
    }
    (void)setReadOnly(trustFile, false);
    outcome = worseOf(outcome, removeFile(trustFile) ? RemoveOutcome::removed : RemoveOutcome::failed);
  }
  return outcome;
}

}  // namespace

extern const Store googleDriveStore{"google drive", install, checkTrust, removeOurs};
