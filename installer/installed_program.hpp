// The program as an installed Windows program: a protected copy of its own
// executable under the 32-bit program-files folder, and its entry in Apps &
// features, which the installation writes and the removal takes out last;
// beside it the per-user companion, which Active Setup starts once for each
// user at their next sign-in (the entry under kActiveSetupKey).
//
// Windows: the version resource (version.dll, loaded by its full path in the
// system folder, as crypt32 is); the entry under HKEY_LOCAL_MACHINE in the
// registry view this program writes by default (a 32-bit program's is
// WOW6432Node on 64-bit Windows; Apps & features lists both views); a copy
// that is running is deleted at the next restart (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT, which only administrators may ask for).
// POSIX (the stand-in): the version is the marker the build compiles into the
// program (see programVersionMarker); the entry is the registry stand-in's
// folder under the system drive (installer/machine_trust.hpp), a string value
// as its bytes and a DWORD as four little-endian bytes, the key's default
// value (the empty name) in the file "(Default)"; a running copy can be
// deleted at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestruneCA";
inline constexpr const char* kActiveSetupKey = "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\KestruneCA";

// The running program's own file, held from the start of the run. Whoever
// may write the folder the program was started from (a user's Downloads) may
// rename the running file and put another program under its name; the name
// the program was started by is no longer the program then. So main holds
// the file first of all, through a handle that keeps it from being renamed,
// replaced or written for the rest of the run, and what the installation
// copies is read through that handle, never from a path.
// Windows: the file GetModuleFileNameW names, opened without FILE_SHARE_WRITE
// and FILE_SHARE_DELETE, and its bytes checked against the image the process
// runs (imageMismatch). POSIX (the stand-in): /proc/self/exe, which is the
// running file itself whatever name it has now.
// The first call holds it; later ones give the first one's outcome.
Status holdRunningImage();
// The held file's bytes, as they were when the process started; a failure
// says why there are none (not held, unreadable, not the running image).
Result<std::string> runningImageBytes();
// Whether `path` names the held file (an installation by the copy itself).
bool isRunningImage(const std::string& path);
// The folder the running file is in now, by its current name (POSIX: what
// /proc/self/exe reads as; Windows: the name it was started by, which the
// hold keeps it under); empty when there is none.
std::string runningImageFolder();

// Whether the executable at `path` carries a signature that holds by the
// running program's own signer; nothing when the running program carries no
// signature that holds (a build made without signing, and the POSIX
// stand-in), so that there is no signer to judge by.
// Windows: Authenticode (WinVerifyTrust), chained to a root the machine
// trusts, revocation not asked.
std::optional<bool> signedAsRunningImage(const std::string& path);

// The file version of an executable ("1.0.0"), as its version resource (or
// the stand-in's marker) gives it; nothing when it has none.
std::optional<std::string> executableVersion(const std::string& path);

// Deletes `path` now, or at the next restart when it cannot be deleted now
// because it is running. `scheduled` tells which.
Status removeProgramFile(const std::string& path, bool& scheduled);

// Puts the executable `bytes` at `to` as one step: the bytes go to a file
// beside `to`, which is then renamed over it, so that a failure never leaves
// half a program. The program's own copy (runningImageBytes) and the
// per-user companion it carries.
Status placeProgramBytes(std::string_view bytes, const std::string& to);

struct EntryValue {
  std::string name;                               // empty: the key's default value
  std::variant<std::string, std::uint32_t> data;  // REG_SZ or REG_DWORD
};

// An entry of ours under HKEY_LOCAL_MACHINE (kUninstallKey, kActiveSetupKey):
// its values, written into a key made anew (values of an older entry that
// are no longer written do not survive).
Status writeMachineEntry(const char* key, const std::vector<EntryValue>& values);
// One string value of the entry; nothing when the entry or the value is missing.
std::optional<std::string> machineEntryString(const char* key, const std::string& name);
// The whole key; success when it was not there.
Status removeMachineEntry(const char* key);

inline Status writeUninstallEntry(const std::vector<EntryValue>& values) {
  return writeMachineEntry(kUninstallKey, values);
}
inline std::optional<std::string> uninstallEntryString(const std::string& name) {
  return machineEntryString(kUninstallKey, name);
}
inline Status removeUninstallEntry() { return removeMachineEntry(kUninstallKey); }

// Set by the Windows Installer package that installed the program (its
// product code, in the value Package of HKLM\SOFTWARE\Kestrune\CA, in the
// same view as the entry): the package then owns the copy and its own Apps &
// features entry, and the program leaves both to it. Nothing without one.
inline constexpr const char* kPackageKey = "SOFTWARE\\Kestrune\\CA";
inline constexpr const char* kPackageValue = "Package";
std::optional<std::string> installingPackage();

// ---- portable ---------------------------------------------------------------

// Where the installation puts the program: the folder Kestrune under
// `programFilesX86` (SystemFolders::programFilesX86), the copy in it, and the
// per-user companion beside the copy. What the Apps & features entry, the
// Active Setup entry and the scheduled tasks name.
std::string installedProgramFolder(const std::string& programFilesX86);
std::string installedCopyPath(const std::string& programFilesX86);
std::string installedCompanionPath(const std::string& programFilesX86);

// Orders dotted numeric versions ("1.0.10" > "1.0.9"; "1.0" == "1.0.0"): less
// than, equal to or greater than zero. A part that is not a number counts as 0.
int compareVersions(std::string_view a, std::string_view b);

// The entry's values for a copy at `copy` in `folder`, of `version` and
// `bytes` in size: its removal (UninstallString, QuietUninstallString) and
// its repair (ModifyPath, "/repair", with the window's status screen).
std::vector<EntryValue> uninstallEntryFor(const std::string& copy, const std::string& folder,
                                          const std::string& version, std::uint64_t bytes);

// The Active Setup entry that has Windows start the companion at `companion`
// once for each user whose last run of it is older than `version`: with
// "/install" after an installation, with "/uninstall" after a removal.
// `bundle` names the bundle it hands on (kept in the entry, which Windows
// leaves alone, so that the next installation knows whether it changed).
enum class PerUserStep { install, uninstall };
std::vector<EntryValue> activeSetupEntryFor(const std::string& companion, PerUserStep step, const std::string& version,
                                            const std::string& bundle);
std::string activeSetupStubPath(const std::string& companion, PerUserStep step);
// Whether an installation registered the per-user part: then users' stores
// are cleaned at their sign-in, after the machine's removal.
inline bool perUserPartRegistered() { return machineEntryString(kActiveSetupKey, "StubPath").has_value(); }
inline constexpr const char* kActiveSetupBundleValue = "KestruneBundle";
// The version that comes after `current` (an entry's Version, "1,0,0,N"):
// "1,0,0,N+1", or "1,0,0,1" when there is none or it is not ours to read.
// Windows compares versions part by part, so each installation and removal
// that must reach every user raises the last part.
std::string nextActiveSetupVersion(const std::optional<std::string>& current);

// Why the PE file `file` is not the image a loader made of it at `loaded`
// (`loadedBase` its address), or nothing when it is: its headers (but the
// ImageBase field, which a loader may set to where it put the image) and
// every section the image may not write, with the base relocations applied
// for the distance between its preferred base and `loadedBase`. Sections the
// image writes, and the import address table, hold what ran since; they are
// not compared. Reads `loaded` only within the headers' and those sections'
// ranges, as the file's headers give them.
std::optional<std::string> imageMismatch(std::string_view file, const unsigned char* loaded, std::uint64_t loadedBase);
