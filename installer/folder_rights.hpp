// Who may change the CA folders and the files in them. The program runs
// elevated and what it leaves in ProgramData\Kestrune\CA becomes trusted by
// the whole machine, while any standard user may create folders under
// ProgramData (and then owns them). So the two folders get a descriptor of
// their own, and a folder or file that someone outside the machine's trusted
// principals could have written is never taken as it is.
//
// The decisions are pure functions over a plain description of a security
// descriptor (SIDs as strings, access masks as numbers), tested on every
// platform; the platform layer reads the real descriptors into that form and
// applies the outcome.
//
// Windows: the folders are created with kCaFolderSddl in one call; an existing
// folder is opened without following links, its owner and DACL are read and
// judged, and a foreign one gets the owner and then the DACL of kCaFolderSddl
// on the folder alone, never carried into what it holds (privileges to take
// ownership enabled on the calling thread only). A folder that is a link
// (junction, symbolic link) is removed as a link, never acted on through, and
// made anew. A secured folder stays open, without delete sharing, as long as
// its holder keeps it, so that it cannot be renamed or removed from under the
// run. A file is read through the handle that was checked.
// POSIX (the stand-in build): no rights are kept. The folders are created as
// createFolders always made them (owned by the running user), a failure to
// create them is left to the writes that follow, and every file is trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

// The one descriptor of ProgramData\Kestrune and ProgramData\Kestrune\CA:
// owned by Administrators; full control for SYSTEM and Administrators, read
// and execute (0x1200a9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE) for Users,
// each inherited by files and folders inside; protected (P), so that none of
// ProgramData's inheritable entries (Users may create folders and append,
// CREATOR OWNER gets full control) reach them.
inline constexpr const char* kCaFolderSddl = "O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Well-known SIDs in string form.
inline constexpr const char* kSidSystem = "S-1-5-18";
inline constexpr const char* kSidAdministrators = "S-1-5-32-544";
inline constexpr const char* kSidTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Access rights that change nothing: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
// with GENERIC_READ and GENERIC_EXECUTE, which map to them.
inline constexpr std::uint32_t kReadExecuteRights = 0x001200a9u | 0x80000000u | 0x20000000u;

// ACE flags as the descriptor stores them.
inline constexpr std::uint8_t kObjectInherit = 0x01;
inline constexpr std::uint8_t kContainerInherit = 0x02;
inline constexpr std::uint8_t kNoPropagateInherit = 0x04;
inline constexpr std::uint8_t kInheritOnly = 0x08;

// One entry of a DACL. `other` is any kind that is neither a plain allow nor
// a plain deny entry (object, callback, conditional entries).
struct AccessEntry {
  enum class Kind { allow, deny, other };
  Kind kind = Kind::allow;
  std::string sid;
  std::uint32_t mask = 0;
  bool inherited = false;        // INHERITED_ACE: copied from the parent
  std::uint8_t inheritance = 0;  // kObjectInherit, kContainerInherit, kNoPropagateInherit, kInheritOnly
};

struct SecurityDescription {
  std::string owner;         // SID string; empty when the descriptor has none
  bool hasDacl = true;       // false: no DACL or a NULL one, which lets everyone do everything
  bool isProtected = false;  // SE_DACL_PROTECTED: nothing is inherited from the parent
  std::vector<AccessEntry> entries;
};

// SYSTEM, Administrators and TrustedInstaller: the principals that may own and
// change what the machine trusts.
bool isTrustedPrincipal(const std::string& sid);

struct Verdict {
  bool acceptable = false;
  std::string reason;  // why not; empty when acceptable
};

// A folder is acceptable when its owner is a trusted principal, it has a
// protected DACL with no inherited entry and no deny or unknown entry, and
// every entry for anyone else grants read and execute at most (entries that
// only children inherit, such as CREATOR OWNER's, count too: they decide the
// rights of what is created inside).
Verdict judgeFolderRights(const SecurityDescription& d);

// A file is acceptable when its owner is a trusted principal, it has a DACL,
// no unknown entry, and every allow entry for anyone else grants read and
// execute at most. Inherited entries are normal for a file; deny entries give
// no one anything.
Verdict judgeFileRights(const SecurityDescription& d);

// What is found at a folder's path before the run writes into it.
struct FolderFacts {
  bool exists = false;
  bool isFolder = false;
  bool isLink = false;         // a reparse point: junction, symbolic link, mount point
  SecurityDescription rights;  // read only for a folder that is no link
};

struct FolderPlan {
  enum class Action { create, keep, reset, replaceLink, refuse };
  Action action = Action::refuse;
  std::string reason;
};

// Missing: create it. A link: remove the link itself and create the folder
// anew (its target is never touched; failing instead would let any user stop
// every installation with one junction). Not a folder: refuse (it is someone's
// file; the run stops). Acceptable rights: keep it. Otherwise: reset its owner
// and DACL.
FolderPlan planFolder(const FolderFacts& facts);
const char* actionName(FolderPlan::Action a);

// What is found at a file's path before its bytes are used.
struct FileFacts {
  bool isFile = false;
  bool isLink = false;
  std::uint32_t links = 1;  // names of the file (hard links)
  SecurityDescription rights;
};

// A file's bytes are trusted when it is an ordinary file with one name (a
// hard link would make its bytes another file's) and acceptable rights.
Verdict judgeFile(const FileFacts& facts);

// ---- platform layer ---------------------------------------------------------

// What securing one folder found and did.
struct FolderReport {
  std::string path;
  bool existed = false;
  bool wasLink = false;
  SecurityDescription read;     // the descriptor found (an existing folder that is no link)
  std::string readSddl;         // the same as SDDL, for reports
  std::string action;           // actionName of what was done
  std::string reason;           // why a found folder was not kept
  SecurityDescription applied;  // the descriptor passed to the system (created or reset)
  std::string appliedSddl;
  std::string error;  // empty when the folder is secured
};

struct SecuredFolder {
  FolderReport report;
  // Keeps the folder open while it lasts (Windows); empty on POSIX.
  std::shared_ptr<void> hold;
  bool secured() const { return report.error.empty(); }
};

// Makes `path` a folder with kCaFolderSddl, as described at the top. Its
// parent must exist.
SecuredFolder secureFolder(const std::string& path);

// A file's bytes, read through the handle whose facts were judged, so that
// nothing can change between the check and the read. `present`: the file was
// opened and read. `trusted`: nothing speaks against what stands at the path;
// true for a missing file, false for a file that is judged foreign or that
// exists but cannot be opened to be checked.
struct CheckedRead {
  bool present = false;
  bool trusted = false;
  std::string bytes;   // empty unless present and trusted
  std::string reason;  // why not trusted, or why not present
};
CheckedRead readCheckedFile(const std::string& path);

// Removes whatever stands at `path` without following it: a file, or a link
// itself (never what it points to), or an empty folder. Success when nothing
// is there.
Status removeEntry(const std::string& path);
