// The few platform primitives that installer/secure_folder.cpp builds
// secureFolder and openOurFolder (installer/folder_rights.hpp) on, so that
// the loop that decides what happens at a protected folder's path is written
// once and runs in the same order on Windows and in the POSIX stand-in: look
// at what stands there (opened as itself and held), create the folder when
// nothing does, rename aside what is not ours, and judge what was opened.
// Each platform's folder_rights.cpp implements them.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "installer/folder_rights.hpp"

namespace folder_platform {

// What stands at a path, opened as itself (a link is never followed) and
// held: on Windows without delete sharing, so that nobody can rename or
// remove it while the hold lasts; on POSIX its descriptor and its parent's.
struct HeldEntry {
  std::shared_ptr<void> hold;
  bool isFolder = false;
  bool isLink = false;  // a reparse point: junction, symbolic link, mount point
};

enum class Opened { entry, missing, failed };

// Opens what stands at `path` as itself. `missing` when nothing does (nor
// its parent); `failed` with `error` (naming the path) otherwise.
Opened openEntry(const std::string& path, HeldEntry& out, std::string& error);

// The owner and DACL of the held folder, read through its handle, and the
// same as SDDL for reports (empty where the platform has none).
Status readRights(const HeldEntry& entry, const std::string& path, SecurityDescription& rights, std::string& sddl);

// Creates the folder `path` with our descriptor (kCaFolderSddl; 0755 on
// POSIX) in the create call. `made` is false when something already stood
// there, which the caller then looks at.
Status createOurFolder(const std::string& path, bool& made);

// The descriptor createOurFolder gives, as the decisions read it, and as
// SDDL.
Result<SecurityDescription> ourRights(std::string& sddl);

// Whether a folder just made is judged by its descriptor read back through
// the handle (POSIX) or by the descriptor the create call carried, which the
// system applies or fails the call (Windows: Wine, which runs the tests,
// keeps none and reads back one of its own).
extern const bool kReadsBackMadeFolders;

// Renames the held entry (a link itself) aside within its folder, to
// asideName of its name, through the handle that was judged and never over
// anything; `movedTo` is its new path.
Status renameAside(const HeldEntry& entry, const std::string& path, std::string& movedTo);

// Whether the held entry is the folder the running executable lives in.
bool holdsRunningImage(const HeldEntry& entry);

// For the length of the returned object, this thread may open, read and
// rename whatever it finds whatever its DACL says (Windows: backup and
// restore privileges on a token of its own, then the thread's token as it
// was); nothing on POSIX.
std::shared_ptr<void> raiseFolderPrivileges();

}  // namespace folder_platform
