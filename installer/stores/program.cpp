// The program itself, installed like a Windows program: a protected copy of
// the running executable in <Program Files (x86)>\Kestrune, in a folder
// secured by the same rules as the CA folders (installer/folder_rights.hpp),
// and its entry in Apps & features, whose buttons start that copy's removal.
// A copy already there is replaced only by a newer or equal version; the new
// bytes go beside it and are renamed over it, so a failure never leaves half
// a program. The removal, the last of all, takes the copy out (at the next
// restart when it is the copy that runs) and then the entry. A program that
// a Windows Installer package installed leaves both to the package.
#include "base/settings.hpp"
#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/installed_program.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kProgramName = "Ardentix.exe";

std::string programFolder(const Run& run) { return joinPath({run.programFilesX86, "Kestrune"}); }
std::string copyPath(const Run& run) { return joinPath({programFolder(run), kProgramName}); }

StoreOutcome install(Run& run) {
  if (auto package = installingPackage()) {
    // The package's file is the copy, and its entry the one users see: an
    // entry of ours from a run by hand before it would show the program twice.
    (void)removeUninstallEntry();
    run.message("program installed by its package");
    return StoreOutcome::done();
  }
  const std::string folder = programFolder(run);
  const std::string copy = copyPath(run);
  const std::string running = runningExecutable();
  (void)createFolders(run.programFilesX86);  // the system's own; the stand-in's sandbox may lack it
  SecuredFolder secured = secureFolder(folder);
  if (!secured.secured()) {
    run.note("program: " + folder + " cannot be secured: " + secured.report.error);
    return StoreOutcome::stopped();
  }

  std::string version = programVersion();
  if (!sameFile(running, copy)) {
    const std::optional<std::string> installed = exists(copy) ? executableVersion(copy) : std::nullopt;
    if (installed && compareVersions(*installed, version) > 0) {
      run.note("program: version " + *installed + " is installed, newer than this " + version + ": kept");
      version = *installed;
    } else {
      if (auto placed = placeProgramCopy(running, copy); !placed) {
        run.note("program: the copy could not be written: " + placed.error);
        return StoreOutcome::stopped();
      }
    }
  }
  const std::uint64_t size = fileSize(copy).value;
  if (!writeUninstallEntry(uninstallEntryFor(copy, folder, version, size))) {
    run.note("program: the Apps & features entry could not be written");
    return StoreOutcome::stopped();
  }
  run.message("program installed");
  return StoreOutcome::done();
}

// In place when the copy is there and the entry starts it.
StoreState checkTrust(Run& run) {
  if (installingPackage()) return StoreState::trusted;
  const std::string copy = copyPath(run);
  const auto uninstall = uninstallEntryString("UninstallString");
  return exists(copy) && uninstall && uninstall->find(copy) != std::string::npos ? StoreState::trusted
                                                                                 : StoreState::notTrusted;
}

RemoveOutcome removeOurs(Run& run) {
  if (installingPackage()) return RemoveOutcome::nothingOfOurs;  // the package takes out its own files
  const std::string folder = programFolder(run);
  const std::string copy = copyPath(run);
  const bool entry = uninstallEntryString("UninstallString").has_value();
  if (!exists(copy) && !entry) return RemoveOutcome::nothingOfOurs;
  bool scheduled = false;
  if (exists(copy)) {
    if (!removeProgramFile(copy, scheduled)) return RemoveOutcome::failed;
    if (scheduled) run.note("program: " + copy + " is running and goes at the next restart");
    bool folderScheduled = false;
    if (!removeProgramFile(folder, folderScheduled)) run.note("program: " + folder + " is left, not empty");
  }
  // Last of all: the entry is what lets the user start the removal again.
  if (!removeUninstallEntry()) return RemoveOutcome::failed;
  return RemoveOutcome::removed;
}

}  // namespace

extern const Store programStore{"program", install, checkTrust, removeOurs, /*keptWhileOthersFail=*/true};
