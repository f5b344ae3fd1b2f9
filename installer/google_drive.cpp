// Step 14: every Google Drive profile gets the full bundle as a read-only
// "cacerts", and a running sync client is ended and started again so that it
// reads it. The restart does not wait for the client, which keeps running
// until the user quits it, and gives it the desktop user's rights, not ours.
#include "actions/installation_info.hpp"
#include "installer/command.hpp"
#include "installer/drive_restart.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/processes.hpp"
#include "installer/steps.hpp"

namespace {

// Ends the clients of this session and starts the last one again as the
// desktop user (installer/drive_restart.hpp). Its path is wherever the user's
// client runs from, a folder the user may write: started with our rights it
// would run whatever was put there as administrator. When the desktop user's
// token cannot be had, the client stays ended rather than run as ours.
void restartClient() {
  const DriveRestart plan = planDriveRestart(queryProcesses(), ownSession());
  for (std::uint32_t id : plan.end) (void)terminateProcess(id);
  if (!plan.startAsDesktopUser.empty()) (void)startAsDesktopUser(plan.startAsDesktopUser);
}

}  // namespace

void googleDrive() {
  const std::string driveFolder = joinPath({environmentVariable("LOCALAPPDATA"), "Google", "Drive"});
  const std::string defaultProfile = joinPath({driveFolder, "user_default"});
  if (!exists(defaultProfile)) (void)createFolders(defaultProfile);

  bool done = false;
  for (const std::string& profile : listFolderNames(driveFolder).value) {
    const std::string trustFile = joinPath({driveFolder, profile, "cacerts"});
    if (exists(trustFile)) {
      (void)setReadOnly(trustFile, false);
      (void)removeFile(trustFile);
    }
    // A file that cannot be written ends the step: later profiles keep their
    // old files and no empty line is added.
    if (!appendToFile(trustFile, curlBundle)) return;
    (void)setReadOnly(trustFile, true);
    message("google drive, profile " + profile);
    restartClient();
    done = true;
  }
  if (!done) message("");
}
