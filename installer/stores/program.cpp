// The program itself, installed like a Windows program: a protected copy of
// the running executable in <Program Files (x86)>\Kestrune, in a folder
// secured by the same rules as the CA folders (installer/folder_rights.hpp),
// and its entry in Apps & features, whose buttons start that copy's removal.
// A copy already there is replaced only by a newer or equal version; the new
// bytes go beside it and are renamed over it, so a failure never leaves half
// a program. The removal, the last of all, takes the copy out (at the next
// restart when it is the copy that runs) and then the entry. A program that
// a Windows Installer package installed leaves both to the package.
//
// Beside the copy (and beside the 32-bit package's, in the same folder) goes the
// per-user companion, which Active Setup starts once for each user at their
// next sign-in, as that user: "/install" after an installation, "/uninstall"
// after a removal. The companion and its entry stay after a removal, for the
// users who have not signed in since; the next installation turns them back.
#include <zlib.h>

#include <cstdio>
#include <optional>

#include "base/settings.hpp"
#include "installer/command.hpp"
#include "installer/companion.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/installed_program.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

std::string programFolder(const Run& run) { return installedProgramFolder(run.programFilesX86); }
std::string copyPath(const Run& run) { return installedCopyPath(run.programFilesX86); }
std::string companionPath(const Run& run) { return installedCompanionPath(run.programFilesX86); }

// What tells the next installation whether the bundle handed to the users
// changed: its CRC-32 and its size (a stamp to compare, not a proof: the
// entry is in a key only administrators may write).
std::string bundleStamp(const std::string& bundle) {
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bundle.data()), static_cast<uInt>(bundle.size()));
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%zu", crc, bundle.size());
  return text;
}

// The carried companion at `companion`, unless the same bytes are there; a
// build that carries none keeps the one that is there.
Status placeCompanion(const std::string& companion) {
  auto carried = carriedCompanion();
  if (!carried) return exists(companion) ? Status::ok() : Status::failure(carried.error);
  auto there = exists(companion) ? readWholeFile(companion) : Result<std::string>::failure("missing");
  if (there && there.value == carried.value) return Status::ok();
  return placeProgramBytes(carried.value, companion);
}

// The companion in place and the Active Setup entry starting it for `step`.
// The entry's version goes up only when the entry changes (another step,
// another place, another bundle): each raise has every user run the
// companion once more at their next sign-in. A companion that came with a
// newer copy (`keepNewer`) stays as it is, as the copy does.
Status registerPerUser(Run& run, PerUserStep step, bool keepNewer = false) {
  const std::string companion = companionPath(run);
  if (!(keepNewer && exists(companion)))
    if (auto placed = placeCompanion(companion); !placed) return placed;
  const std::string stub = activeSetupStubPath(companion, step);
  const std::string stamp = step == PerUserStep::install ? bundleStamp(run.curlBundle) : std::string();
  const auto version = machineEntryString(kActiveSetupKey, "Version");
  if (version && machineEntryString(kActiveSetupKey, "StubPath") == stub &&
      machineEntryString(kActiveSetupKey, kActiveSetupBundleValue).value_or("") == stamp)
    return Status::ok();
  return writeMachineEntry(kActiveSetupKey,
                           activeSetupEntryFor(companion, step, nextActiveSetupVersion(version), stamp));
}

// Registered for the users' next sign-in, when this build carries the
// companion (a build that carries none, the tests' own, has no part to
// register and leaves the entry as it is).
bool installPerUserPart(Run& run, bool keepNewer = false) {
  if (!carriesCompanion()) return true;
  if (auto registered = registerPerUser(run, PerUserStep::install, keepNewer); !registered) {
    run.note("program: the per-user part could not be registered: " + registered.error);
    return false;
  }
  run.note("program: each user's next sign-in runs " + activeSetupStubPath(companionPath(run), PerUserStep::install));
  return true;
}

// Whether the entry starts our companion's installation.
bool perUserPartInPlace(const Run& run) {
  if (!carriesCompanion()) return true;
  const std::string companion = companionPath(run);
  return exists(companion) &&
         machineEntryString(kActiveSetupKey, "StubPath") == activeSetupStubPath(companion, PerUserStep::install);
}

// An entry that starts an installation is turned into the companion's
// removal; one that already removes (or none) is nothing of ours to do.
RemoveOutcome removePerUserPart(Run& run) {
  const auto stub = machineEntryString(kActiveSetupKey, "StubPath");
  if (!stub || *stub == activeSetupStubPath(companionPath(run), PerUserStep::uninstall))
    return RemoveOutcome::nothingOfOurs;
  if (auto registered = registerPerUser(run, PerUserStep::uninstall); !registered) {
    run.note("program: the per-user removal could not be registered: " + registered.error);
    return RemoveOutcome::failed;
  }
  run.note("program: each user's next sign-in runs " + activeSetupStubPath(companionPath(run), PerUserStep::uninstall));
  return RemoveOutcome::removed;
}

StoreOutcome install(Run& run) {
  const std::string folder = programFolder(run);
  (void)createFolders(run.programFilesX86);  // the system's own; the stand-in's sandbox may lack it
  // Under the package the folder is the package's: Windows Installer made it
  // as SYSTEM with what Program Files (x86) hands down, and the package's
  // executable runs from it, so it is judged by that and never moved aside
  // for not being protected.
  const std::optional<std::string> package = installingPackage();
  SecuredFolder secured = secureFolder(folder, package ? FolderRule::package : FolderRule::ours);
  if (!secured.secured()) {
    run.note("program: " + folder + " cannot be secured: " + secured.report.error);
    return StoreOutcome::stopped();
  }
  if (package) {
    // The package's file is the copy, and its entry the one users see: an
    // entry of ours from a run by hand before it would show the program twice.
    (void)removeUninstallEntry();
    run.message("program installed by its package");
    return installPerUserPart(run) ? StoreOutcome::done() : StoreOutcome::stopped();
  }
  const std::string copy = copyPath(run);

  // Our version is the one compiled in, and what is copied is the running
  // program's own file, as held from the start (installed_program.hpp):
  // whatever has since been put under the name the program was started by is
  // neither copied nor asked its version.
  std::string version = programVersion();
  bool keptNewer = false;
  if (!isRunningImage(copy)) {
    std::optional<std::string> installed = exists(copy) ? executableVersion(copy) : std::nullopt;
    // A signed program keeps a newer copy only of its own signer: any
    // program can claim a higher version.
    if (installed && compareVersions(*installed, version) > 0 && signedAsRunningImage(copy) == false) {
      run.note("program: version " + *installed + " is installed, not signed by this program's signer: replaced");
      installed.reset();
    }
    if (installed && compareVersions(*installed, version) > 0) {
      run.note("program: version " + *installed + " is installed, newer than this " + version + ": kept");
      version = *installed;
      keptNewer = true;
    } else {
      auto own = runningImageBytes();
      if (!own) {
        run.note("program: no copy is placed: " + own.error);
        return StoreOutcome::stopped();
      }
      if (auto placed = placeProgramBytes(own.value, copy); !placed) {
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
  return installPerUserPart(run, keptNewer) ? StoreOutcome::done() : StoreOutcome::stopped();
}

// In place when the copy is there and the entry starts it, and the per-user
// part is registered.
StoreState checkTrust(Run& run) {
  if (!perUserPartInPlace(run)) return StoreState::notTrusted;
  if (installingPackage()) return StoreState::trusted;
  const std::string copy = copyPath(run);
  const auto uninstall = uninstallEntryString("UninstallString");
  return exists(copy) && uninstall && uninstall->find(copy) != std::string::npos ? StoreState::trusted
                                                                                 : StoreState::notTrusted;
}

RemoveOutcome removeOurs(Run& run) {
  const RemoveOutcome perUser = removePerUserPart(run);
  if (perUser == RemoveOutcome::failed) return perUser;  // the copy stays to try again
  if (installingPackage()) return perUser;               // the package takes out its own files
  const std::string folder = programFolder(run);
  const std::string copy = copyPath(run);
  const bool entry = uninstallEntryString("UninstallString").has_value();
  if (!exists(copy) && !entry) return perUser;
  bool scheduled = false;
  if (exists(copy)) {
    if (!removeProgramFile(copy, scheduled)) return RemoveOutcome::failed;
    if (scheduled) run.note("program: " + copy + " is running and goes at the next restart");
    bool folderScheduled = false;
    // The folder keeps the companion, for the users who have not signed in since.
    if (!exists(companionPath(run)) && !removeProgramFile(folder, folderScheduled))
      run.note("program: " + folder + " is left, not empty");
  }
  // Last of all: the entry is what lets the user start the removal again.
  if (!removeUninstallEntry()) return RemoveOutcome::failed;
  return RemoveOutcome::removed;
}

}  // namespace

extern const Store programStore{"program", install, checkTrust, removeOurs};
