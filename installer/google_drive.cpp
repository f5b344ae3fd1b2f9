// Step 14: every Google Drive profile gets the full bundle as a read-only
// "cacerts", and a running sync client is ended and started again so that it
// reads it. The restart does not wait for the client, which keeps running
// until the user quits it.
#include "actions/installation_info.hpp"
#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/processes.hpp"
#include "installer/steps.hpp"

namespace {

constexpr const char* kClientImage = "googledrivesync.exe";

void restartClient() {
  std::string lastPath;
  bool matched = false;
  for (const Win32_Process& p : queryProcesses()) {
    if (p.Name != kClientImage) continue;
    matched = true;
    lastPath = p.ExecutablePath;  // the last one listed wins
    (void)terminateProcess(p.ProcessID);
  }
  if (matched && !lastPath.empty()) (void)startProgram(lastPath);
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
