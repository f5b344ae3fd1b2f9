// Who may change the folders the program keeps its CA files in (and its other
// protected folders) and the files in them. The program runs elevated and what
// it leaves in ProgramData\Kestrune\CA becomes trusted by the whole machine,
// while any standard user may create folders under ProgramData (and then owns
// them). So the folders get a descriptor of their own, and a folder or file
// that someone outside the machine's trusted principals could have written is
// never taken as it is.
//
// The decisions are pure functions over a plain description of a security
// descriptor (SIDs as strings, access masks as numbers), tested on every
// platform; the platform layer reads the real descriptors into that form and
// applies the outcome.
//
// Both platforms run one loop (installer/secure_folder.cpp): what stands at
// the path is opened without following links (on Windows with privileges to
// read and rename anything enabled on the calling thread only), its owner and
// DACL are read and judged; a folder of ours is kept, anything else is
// renamed aside through that handle and the folder made anew, a missing one
// created with kCaFolderSddl in the create call. A secured folder stays open,
// without delete sharing, as long as its holder keeps it, so that it cannot
// be renamed or removed from under the run; a file in it is opened by its
// path without following a link at its own name, and read or deleted through
// the handle that was judged.
// POSIX (the stand-in build): the same plan, with ownership by the running
// uid and the mode's write bits standing for the descriptor
// (posixStandInRights); a folder is made with 0755, and files are opened
// relative to nothing but O_NOFOLLOW paths under held folders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
inline constexpr const char* kSidCreatorOwner = "S-1-3-0";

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

// The program folder that a Windows Installer package makes,
// <Program Files (x86)>\Kestrune: made by msiexec as SYSTEM, it inherits
// the entries of Program Files (x86), and the package's executable runs from
// it, so it is neither protected nor moved aside. It is acceptable when its
// owner is a trusted principal, it has a DACL with no deny or unknown entry,
// and every allow entry for anyone else, inherited or not, grants read and
// execute at most, with one exception: CREATOR OWNER's inherit-only entries,
// which give whoever creates something inside full control of it, and are
// harmless here because that rule leaves nobody else the right to create
// anything inside (to add a file or a folder is more than read and execute).
// ProgramData, where Users may create folders and append, stays
// unacceptable, and so does a folder a user owns.
Verdict judgePackageFolderRights(const SecurityDescription& d);

// Which rule a folder is judged by: `ours`, judgeFolderRights (the CA
// folders, and the program folder of a run by hand); `package`,
// judgePackageFolderRights (the program folder while the package owns it).
// Whatever `ours` accepts, `package` accepts.
enum class FolderRule { ours, package };

// A file is acceptable when its owner is a trusted principal, it has a DACL,
// no unknown entry, and every allow entry for anyone else grants read and
// execute at most. Inherited entries are normal for a file; deny entries give
// no one anything.
Verdict judgeFileRights(const SecurityDescription& d);

// What is found at a folder's path.
struct FolderFacts {
  bool exists = false;
  bool isFolder = false;
  bool isLink = false;         // a reparse point: junction, symbolic link, mount point
  SecurityDescription rights;  // read only for a folder that is no link
};

// Whether what stands at a folder's path is a folder of ours: a folder, no
// link, with acceptable rights (judgeFolderRights). The removal and the check
// read and delete only through a folder judged ours; anything else holds
// nothing of ours. A folder just made is judged the same way before anything
// is written into it.
Verdict judgeFolder(const FolderFacts& facts, FolderRule rule = FolderRule::ours);

struct FolderPlan {
  enum class Action { create, keep, moveAside };
  Action action = Action::create;
  std::string reason;
};

// What an installation does at a folder's path. Missing: create it. Ours:
// keep it. Anything else (a folder with foreign rights, a link, a file) is
// renamed aside, within its parent, to a name of its own and the folder made
// anew with our descriptor in the create call. Rights are never changed in
// place: whoever made the object may hold a handle opened with WRITE_DAC or
// WRITE_OWNER, which Windows does not check again, and would keep a way in.
// Renamed, the old object stays theirs under another name, their handles
// follow it there, and nothing of the run ever lands in it.
FolderPlan planFolder(const FolderFacts& facts, FolderRule rule = FolderRule::ours);
const char* actionName(FolderPlan::Action a);

// The name an object at `name` is renamed to when it is moved aside, in the
// same folder: `name`, ".aside-" and `unique` in hexadecimal. The platform
// tries another `unique` when the name is taken.
std::string asideName(const std::string& name, std::uint64_t unique);

// The POSIX stand-in's rights in the Windows form, so that the same rules
// judge them: root and the uid the program runs as (root in the tests, as the
// elevated program) stand for Administrators and any other uid for a standard
// user;
// the owner gets full control, and group and others each an allow entry of
// read and execute, plus write (0x116: add file, add folder, write
// attributes) when their write bit is set. Protected: POSIX inherits nothing.
SecurityDescription posixStandInRights(unsigned ownerUid, unsigned runningUid, unsigned mode);

// A folder inside a user's profile (Google Drive's profiles, for one) that
// the run would write a file into: a plain folder gets it; a link of any kind
// (junction, symbolic link) is skipped, since the user who owns the profile
// decides where it leads.
enum class ProfileEntry { write, skip };
ProfileEntry planProfileEntry(bool isFolder, bool isLink);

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
  std::string reason;           // why a found folder was not kept, or is not ours
  std::string movedTo;          // where what stood at the path was renamed to
  SecurityDescription applied;  // the descriptor the folder was made with
  std::string appliedSddl;
  std::string error;  // empty when the folder is secured
};

struct SecuredFolder {
  FolderReport report;
  // Keeps the folder open while it lasts: on Windows without delete sharing,
  // so that it cannot be renamed or removed from under the run; on POSIX the
  // open descriptor (an int).
  std::shared_ptr<void> hold;
  bool secured() const { return report.error.empty(); }
};

// Makes `path` a folder of ours for an installation, as planFolder says
// under `rule`: kept, created, or what stands there renamed aside and the
// folder made anew; the folder made is opened without following links and
// judged (judgeFolder) before it is handed back. Its parent must exist and be
// held by the caller (or be the system's own). Fails when what stands there
// cannot be renamed aside or the new folder is not ours, and refuses to move
// aside the folder the running executable lives in. The loop is
// installer/secure_folder.cpp's, over the platform's primitives.
SecuredFolder secureFolder(const std::string& path, FolderRule rule = FolderRule::ours);

// Opens `path` for the removal and the check, without following a link and
// without creating anything, and judges it (judgeFolder). secured() only for
// a folder of ours; otherwise the report's reason says why (missing, a link,
// a file, foreign rights) and nothing in it is to be read or deleted.
SecuredFolder openOurFolder(const std::string& path);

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
// The folder holding the file must be
// held (secureFolder, openOurFolder): a link at the file's own name is opened
// as itself, never followed.
CheckedRead readCheckedFile(const std::string& path);

// Renames whatever stands at `path` (a folder of any content, a link itself,
// a file) aside within its folder (asideName), never following it. Success
// when nothing is there.
Status moveEntryAside(const std::string& path);

// Removes the file at `path` through the handle it was judged by (judgeFile):
// opened without following a link, and deleted only when it is ours.
enum class CheckedRemoval { missing, removed, notOurs, failed };
CheckedRemoval removeCheckedFile(const std::string& path);

// Removes a folder opened by openOurFolder through its own handle, when it is
// empty (false otherwise, and it stays). The hold is released.
bool removeHeldFolder(SecuredFolder& folder);

// The entries of a folder of a user's profile, each as it is, links not
// followed: a link to a folder is a link, not a folder.
struct ProfileFolderEntry {
  std::string name;
  bool isFolder = false;
  bool isLink = false;
};
Result<std::vector<ProfileFolderEntry>> listProfileEntries(const std::string& folder);

// Writes `bytes` as the new read-only file `name` in the profile folder
// `folder`, which is opened without following a link (it fails on one): what
// stood at the name (a file, a link itself) is removed first, and the file is
// created new, never opened through a link someone put there meanwhile.
Status rewriteProfileFile(const std::string& folder, const std::string& name, std::string_view bytes);

// The bytes of `name` in the profile folder `folder`, neither followed
// through a link.
Result<std::string> readProfileFile(const std::string& folder, const std::string& name);

// Removes `name` in the profile folder `folder` (clearing its read-only
// state), neither followed through a link.
Status removeProfileFile(const std::string& folder, const std::string& name);
