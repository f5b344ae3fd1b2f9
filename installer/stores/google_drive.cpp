// Every Google Drive profile gets the full bundle as a read-only "cacerts"
// (a profile that is a link gets nothing),
// and a running sync client is ended and started again so that it reads it.
// The restart does not wait for the client, which keeps running until the
// user quits it, and gives it the desktop user's rights, not ours.
#include <optional>

#include "installer/command.hpp"
#include "installer/drive_restart.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

std::string driveFolder() { return joinPath({environmentVariable("LOCALAPPDATA"), "Google", "Drive"}); }

// The profile folders of the client, as they are: the Drive folder and every
// entry in it belong to the desktop user, who may have made any of them a
// link. A link gets nothing (installer/folder_rights.hpp, planProfileEntry)
// and is named in a debug line; no file in a profile is ever opened through a
// link.
std::vector<std::string> profiles(Run& run, const std::string& driveFolder) {
  std::vector<std::string> names;
  for (const ProfileFolderEntry& entry : listProfileEntries(driveFolder).value) {
    if (planProfileEntry(entry.isFolder, entry.isLink) == ProfileEntry::write)
      names.push_back(entry.name);
    else
      run.note("google drive: skipped the profile " + joinPath({driveFolder, entry.name}) + ", a link");
  }
  return names;
}

StoreOutcome install(Run& run) {
  const std::string driveFolder = ::driveFolder();
  const std::string defaultProfile = joinPath({driveFolder, "user_default"});
  if (!exists(defaultProfile)) (void)createFolders(defaultProfile);

  bool done = false;
  for (const std::string& profile : profiles(run, driveFolder)) {
    // A file that cannot be written stops the store: later profiles keep
    // their old files and no empty line is added.
    if (!rewriteProfileFile(joinPath({driveFolder, profile}), "cacerts", run.curlBundle))
      return StoreOutcome::stopped();
    run.message("google drive, profile " + profile);
    if (!restartDesktopClient(kDriveClientImage)) run.restartNeeded();
    done = true;
  }
  return StoreOutcome::doneIf(done);
}

// Our bundle as the last run wrote it, from CA folders of ours; nothing when
// it cannot be read.
std::optional<std::string> ourBundle(const Run& run) {
  auto bundle = readOurCaFile(run, run.caBundleCurlFile);
  if (!bundle || bundle->empty()) return std::nullopt;
  return bundle;
}

// Trusted when every profile's trust file is our bundle.
StoreState checkTrust(Run& run) {
  const std::string folder = driveFolder();
  if (!exists(folder)) return StoreState::absent;
  const auto bundle = ourBundle(run);
  const auto names = profiles(run, folder);
  if (!bundle || names.empty()) return StoreState::notTrusted;
  for (const std::string& profile : names) {
    auto bytes = readProfileFile(joinPath({folder, profile}), "cacerts");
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
  for (const std::string& profile : profiles(run, folder)) {
    const std::string profileFolder = joinPath({folder, profile});
    if (!exists(joinPath({profileFolder, "cacerts"}))) continue;
    auto bytes = readProfileFile(profileFolder, "cacerts");
    if (!bundle || !bytes || bytes.value != *bundle) {
      outcome = worseOf(outcome, RemoveOutcome::changedSince);
      continue;
    }
    outcome =
        worseOf(outcome, removeProfileFile(profileFolder, "cacerts") ? RemoveOutcome::removed : RemoveOutcome::failed);
  }
  return outcome;
}

}  // namespace

extern const Store googleDriveStore{"google drive", install, checkTrust, removeOurs};
