// Every Google Drive profile gets the full bundle as a read-only "cacerts"
// (a profile that is a link gets nothing),
// and a running sync client is ended and started again so that it reads it.
// The restart does not wait for the client, which keeps running until the
// user quits it, and gives it the desktop user's rights, not ours.
// The profiles are the desktop user's (installer/desktop_user.hpp): found in
// that user's local application data, and read and written as that user, so
// that no link in the profile leads a write of ours where the user could not
// write. With nobody at the desktop the store is left alone.
#include <optional>

#include "installer/command.hpp"
#include "installer/desktop_user.hpp"
#include "installer/drive_restart.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

// The Drive folder of the desktop user's profile; empty for nobody.
std::string driveFolder(const Run& run) {
  const std::string localAppData = localAppDataOf(run.desktopUser);
  return localAppData.empty() ? std::string() : joinPath({localAppData, "Google", "Drive"});
}

// The profile folders of the client, as they are: the Drive folder and every
// entry in it belong to the desktop user, who may have made any of them a
// link. A link gets nothing (installer/folder_rights.hpp, planProfileEntry)
// and is named in a debug line; no file in a profile is ever opened through a
// link.
// Listed as the desktop user; the notes are written afterwards, as this
// program (the log is ours).
std::vector<std::string> profiles(Run& run, const std::string& driveFolder) {
  std::vector<std::string> names;
  std::vector<std::string> links;
  {
    ActingAs user(run.desktopUser);
    if (!user.ok()) return names;
    for (const ProfileFolderEntry& entry : listProfileEntries(driveFolder).value) {
      if (planProfileEntry(entry.isFolder, entry.isLink) == ProfileEntry::write)
        names.push_back(entry.name);
      else
        links.push_back(entry.name);
    }
  }
  for (const std::string& link : links)
    run.note("google drive: skipped the profile " + joinPath({driveFolder, link}) + ", a link");
  return names;
}

StoreOutcome install(Run& run) {
  const std::string driveFolder = ::driveFolder(run);
  if (driveFolder.empty()) {
    run.note("google drive: no desktop user, left as it is");
    return StoreOutcome::nothingToDo();
  }
  const std::string defaultProfile = joinPath({driveFolder, "user_default"});
  {
    ActingAs user(run.desktopUser);
    if (!user.ok()) return StoreOutcome::nothingToDo();
    if (!exists(defaultProfile)) (void)createFolders(defaultProfile);
  }
  bool done = false;
  for (const std::string& profile : profiles(run, driveFolder)) {
    // A file that cannot be written stops the store: later profiles keep
    // their old files and no empty line is added.
    bool written = false;
    {
      ActingAs user(run.desktopUser);
      written = user.ok() && rewriteProfileFile(joinPath({driveFolder, profile}), "cacerts", run.curlBundle);
    }
    if (!written) return StoreOutcome::stopped();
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
  const std::string folder = driveFolder(run);
  if (folder.empty()) return StoreState::absent;
  const auto bundle = ourBundle(run);  // as this program: the CA folders are judged by our rights
  const auto names = profiles(run, folder);
  ActingAs user(run.desktopUser);
  if (!user.ok() || !exists(folder)) return StoreState::absent;
  if (!bundle || names.empty()) return StoreState::notTrusted;
  for (const std::string& profile : names) {
    auto bytes = readProfileFile(joinPath({folder, profile}), "cacerts");
    if (!bytes || bytes.value != *bundle) return StoreState::notTrusted;
  }
  return StoreState::trusted;
}

// Each trust file goes only while its bytes are our bundle, or the bundle
// that the machine's removal took back (a user's profiles are cleaned at
// their next sign-in, after it). The profile folders stay: one may be the
// client's own.
RemoveOutcome removeOurs(Run& run) {
  const std::string folder = driveFolder(run);
  if (folder.empty()) return RemoveOutcome::nothingOfOurs;
  // As this program: the CA folders are judged by our rights.
  const auto bundle = ourBundle(run);
  const auto removed = readOurCaFile(run, run.caRemovedBundleFile);
  const auto names = profiles(run, folder);
  ActingAs user(run.desktopUser);
  if (!user.ok()) return RemoveOutcome::failed;
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (const std::string& profile : names) {
    const std::string profileFolder = joinPath({folder, profile});
    if (!exists(joinPath({profileFolder, "cacerts"}))) continue;
    auto bytes = readProfileFile(profileFolder, "cacerts");
    const bool ours = bytes && ((bundle && bytes.value == *bundle) || (removed && bytes.value == *removed));
    if (!ours) {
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
