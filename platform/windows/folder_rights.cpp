// Windows side of installer/folder_rights.hpp and the primitives of
// installer/secure_folder.hpp: the protected folders are made with the
// descriptor of kCaFolderSddl, what stands in their way is renamed aside, and
// every folder and file is looked at through a handle that does not follow
// links. Relies on advapi32 (SDDL conversions, GetSecurityInfo,
// thread tokens and privileges) and kernel32.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/installed_program.hpp"
#include "installer/paths.hpp"
#include "installer/secure_folder.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/sid.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/thread_token.hpp"

namespace {

// Memory that the security API hands out with LocalAlloc.
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalSecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// Privileges that open any folder or file for reading its descriptor
// (SeBackupPrivilege), for renaming or deleting it (SeRestorePrivilege,
// SeTakeOwnershipPrivilege), whatever its DACL says,
// when it is opened with FILE_FLAG_BACKUP_SEMANTICS. A folder a user made can
// keep Administrators out. They are enabled on a copy of the process token
// that this thread alone impersonates while the object lives, so no other
// thread of the program ever runs with them; at its end the thread has the
// token it had before (an enclosing ActingAs's user, say), not the
// program's own. Without them (not elevated) the calls go on with the rights
// the DACLs give.
class ThreadPrivileges {
 public:
  ThreadPrivileges() {
    if (!m_scope.kept() || !m_scope.changed(ImpersonateSelf(SecurityImpersonation))) return;
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token)) return;
    Handle owned(token);
    for (const wchar_t* name : {L"SeBackupPrivilege", L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"}) {
      TOKEN_PRIVILEGES p{};
      p.PrivilegeCount = 1;
      p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid))
        AdjustTokenPrivileges(owned.get(), FALSE, &p, 0, nullptr, nullptr);
    }
  }
  ThreadPrivileges(const ThreadPrivileges&) = delete;
  ThreadPrivileges& operator=(const ThreadPrivileges&) = delete;

 private:
  ThreadTokenScope m_scope;
};

std::string sidText(PSID sid) { return sid == nullptr ? std::string() : sidString(sid).value_or("?"); }

std::string sddlText(PSECURITY_DESCRIPTOR sd) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &text, nullptr))
    return {};
  std::string out = toUtf8(text);
  LocalFree(text);
  return out;
}

SecurityDescription describe(PSECURITY_DESCRIPTOR sd);

// The plain description of a descriptor, for the portable decisions.
SecurityDescription describe(PSECURITY_DESCRIPTOR sd) {
  SecurityDescription d;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted)) d.owner = sidText(owner);
#ifdef ARDENTIX_UNENFORCED_DESCRIPTORS
  // The x64 twin under Wine only (a build setting of its preset, never of the
  // release): Wine keeps no security descriptors, and every object reads as
  // owned by the one account everything runs as, with a DACL made up from
  // its Unix mode. Such an object reads as made with our descriptor, so that
  // the twin's runs can find their own folders again; links and files
  // standing where a folder should be are still told apart by the handle.
  static const std::string self = processUserSid();
  if (!self.empty() && d.owner == self) {
    PSECURITY_DESCRIPTOR ours = nullptr;
    auto wide = toWide(kCaFolderSddl);
    if (wide && ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &ours, nullptr)) {
      SecurityDescription made = describe(ours);
      LocalFree(ours);
      return made;
    }
  }
#endif
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) d.isProtected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    d.hasDacl = false;
    return d;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    AccessEntry e;
    e.inherited = (header->AceFlags & INHERITED_ACE) != 0;
    e.inheritance =
        header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both kinds share one layout: header, mask, SID.
      const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
      e.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AccessEntry::Kind::allow : AccessEntry::Kind::deny;
      e.mask = ace->Mask;
      e.sid = sidText(const_cast<DWORD*>(&ace->SidStart));
    } else {
      e.kind = AccessEntry::Kind::other;
      e.sid = "?";
    }
    d.entries.push_back(std::move(e));
  }
  return d;
}

// The owner and DACL of the object behind `h`, read through the handle.
Result<LocalSecurityDescriptor> readDescriptor(HANDLE h) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = GetSecurityInfo(h, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd);
  if (err != ERROR_SUCCESS) return Result<LocalSecurityDescriptor>::failure(systemError("read the rights", err));
  return Result<LocalSecurityDescriptor>{LocalSecurityDescriptor(sd), {}};
}

LocalSecurityDescriptor caFolderDescriptor() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  auto wide = toWide(kCaFolderSddl);
  if (!wide || !ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &sd, nullptr))
    return nullptr;
  return LocalSecurityDescriptor(sd);
}

// The folder itself, never what a link at its place points to; shared for
// reading and writing only, so that nobody can rename or remove it while the
// handle is open.
HANDLE openFolder(const std::wstring& path) {
  return CreateFileW(path.c_str(), READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isMissing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Removes the object behind `h` (for a link: the link) when the handle closes.
DWORD deleteThrough(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) return GetLastError();
  return ERROR_SUCCESS;
}

// An open folder as the run holds it: closed with the last copy.
using HeldHandle = std::shared_ptr<void>;
HeldHandle openHeld(const std::wstring& path, DWORD& err) {
  HANDLE h = openFolder(path);
  err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return HeldHandle(h, [](void* p) { CloseHandle(p); });
}

}  // namespace

namespace {

// A number for a name of its own: the clock, the process and a count.
std::uint64_t uniqueNumber() {
  static std::atomic<unsigned> counter{0};
  return (static_cast<std::uint64_t>(GetTickCount64()) << 24) ^
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 8) ^ counter++;
}

// Renames the object behind `h` (opened with DELETE, a link as itself) to a
// name of its own beside it; never replaces anything, tries again when the
// name is taken. The rename goes through the handle, so it is the object that
// was judged that moves, whatever its path names meanwhile.
DWORD renameAside(HANDLE h, const std::string& path, std::string& movedTo) {
  DWORD err = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 16 && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS); ++attempt) {
    const std::string aside = joinPath({parentPath(path), asideName(baseName(path), uniqueNumber())});
    auto wide = toWide(aside);
    if (!wide) return ERROR_INVALID_NAME;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + wide->size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(wide->size() * sizeof(wchar_t));
    std::memcpy(info->FileName, wide->data(), info->FileNameLength);
    if (SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
      movedTo = aside;
      return ERROR_SUCCESS;
    }
    err = GetLastError();
  }
  return err;
}

// What an open folder or file is, read through its handle.
struct HandleFacts {
  bool isFolder = false;
  bool isLink = false;
  DWORD links = 1;
};
bool handleFacts(HANDLE h, HandleFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  facts.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.links = info.nNumberOfLinks;
  return true;
}

}  // namespace

// ---- the primitives of installer/secure_folder.hpp ----

namespace folder_platform {

// A folder just made is judged by the descriptor the create call carried:
// the system applies it or fails the call, and with it nobody but
// Administrators may rename or remove the folder, so what the path opened is
// what was made unless it is no folder or a link. It is not read back: Wine,
// which runs the tests, keeps none and reads back one of its own.
const bool kReadsBackMadeFolders = false;

Opened openEntry(const std::string& path, HeldEntry& out, std::string& error) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) {
    error = "not a UTF-8 path without NUL: " + path;
    return Opened::failed;
  }
  DWORD err = ERROR_SUCCESS;
  out.hold = openHeld(*wide, err);
  if (!out.hold) {
    error = systemError("open " + path, err);
    return isMissing(err) ? Opened::missing : Opened::failed;
  }
  HandleFacts facts;
  if (!handleFacts(out.hold.get(), facts)) {
    error = systemError("query " + path, GetLastError());
    out.hold.reset();
    return Opened::failed;
  }
  out.isFolder = facts.isFolder;
  out.isLink = facts.isLink;
  return Opened::entry;
}

Status readRights(const HeldEntry& entry, const std::string& path, SecurityDescription& rights, std::string& sddl) {
  auto found = readDescriptor(entry.hold.get());
  if (!found) return Status::failure(found.error + " of " + path);
  rights = describe(found.value.get());
  sddl = sddlText(found.value.get());
  return Status::ok();
}

Result<SecurityDescription> ourRights(std::string& sddl) {
  LocalSecurityDescriptor ours = caFolderDescriptor();
  if (!ours) return Result<SecurityDescription>::failure(systemError("make the folders' descriptor", GetLastError()));
  sddl = sddlText(ours.get());
  return {describe(ours.get()), {}};
}

Status createOurFolder(const std::string& path, bool& made) {
  made = false;
  auto wide = toWide(path);
  if (!wide || wide->empty()) return Status::failure("not a UTF-8 path without NUL: " + path);
  LocalSecurityDescriptor ours = caFolderDescriptor();
  if (!ours) return Status::failure(systemError("make the folders' descriptor for " + path, GetLastError()));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, ours.get(), FALSE};
  if (CreateDirectoryW(wide->c_str(), &attributes)) {
    made = true;
    return Status::ok();
  }
  const DWORD err = GetLastError();
  return err == ERROR_ALREADY_EXISTS ? Status::ok() : Status::failure(systemError("create the folder " + path, err));
}

Status renameAside(const HeldEntry& entry, const std::string& path, std::string& movedTo) {
  if (DWORD err = ::renameAside(entry.hold.get(), path, movedTo); err != ERROR_SUCCESS)
    return Status::failure(systemError("move aside " + path, err));
  return Status::ok();
}

bool holdsRunningImage(const HeldEntry& entry) {
  auto folder = toWide(runningImageFolder());
  if (!folder) return false;
  Handle image(CreateFileW(folder->c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return image && GetFileInformationByHandle(image.get(), &a) && GetFileInformationByHandle(entry.hold.get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::shared_ptr<void> raiseFolderPrivileges() { return std::make_shared<ThreadPrivileges>(); }

}  // namespace folder_platform

CheckedRead readCheckedFile(const std::string& path) {
  CheckedRead out;
  auto wide = toWide(path);
  if (!wide || wide->empty()) {
    out.reason = "not a UTF-8 path without NUL: " + path;
    return out;
  }
  ThreadPrivileges privileges;
  // Shared for reading only: nobody writes to it between the check and the
  // end of the read. Links are opened as themselves.
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                          nullptr));
  if (!file) {
    const DWORD err = GetLastError();
    out.trusted = isMissing(err);
    out.reason = systemError("open " + path, err);
    return out;
  }
  FileFacts facts;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    out.reason = systemError("query " + path, GetLastError());
    return out;
  }
  facts.isFile = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts.isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.links = info.nNumberOfLinks;
  auto found = readDescriptor(file.get());
  if (!found) {
    out.reason = found.error + " of " + path;
    return out;
  }
  facts.rights = describe(found.value.get());
  Verdict v = judgeFile(facts);
  if (!v.acceptable) {
    out.reason = v.reason;
    return out;
  }
  out.trusted = true;
  std::string bytes;
  if (const DWORD err = readToEnd(file.get(), bytes); err != ERROR_SUCCESS) {
    out.reason = systemError("read " + path, err);
    return out;
  }
  out.present = true;
  out.bytes = std::move(bytes);
  return out;
}

Status moveEntryAside(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return Status::failure("not a UTF-8 path without NUL: " + path);
  ThreadPrivileges privileges;
  Handle h(CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    const DWORD err = GetLastError();
    return isMissing(err) ? Status::ok() : Status::failure(systemError("open " + path, err));
  }
  std::string movedTo;
  if (DWORD err = renameAside(h.get(), path, movedTo); err != ERROR_SUCCESS)
    return Status::failure(systemError("move aside " + path, err));
  return Status::ok();
}

CheckedRemoval removeCheckedFile(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return CheckedRemoval::failed;
  ThreadPrivileges privileges;
  // Opened as itself; judged and deleted through this one handle.
  Handle h(CreateFileW(wide->c_str(), READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return isMissing(GetLastError()) ? CheckedRemoval::missing : CheckedRemoval::failed;
  HandleFacts opened;
  if (!handleFacts(h.get(), opened)) return CheckedRemoval::failed;
  FileFacts facts;
  facts.isFile = !opened.isFolder;
  facts.isLink = opened.isLink;
  facts.links = opened.links;
  auto found = readDescriptor(h.get());
  if (!found) return CheckedRemoval::failed;
  facts.rights = describe(found.value.get());
  if (!judgeFile(facts).acceptable) return CheckedRemoval::notOurs;
  if (deleteThrough(h.get()) != ERROR_SUCCESS) return CheckedRemoval::failed;
  return h.close() ? CheckedRemoval::removed : CheckedRemoval::failed;
}

bool removeHeldFolder(SecuredFolder& folder) {
  if (!folder.hold) return false;
  // The held handle was opened with DELETE; a folder that is not empty
  // refuses the disposition and stays.
  const bool marked = deleteThrough(folder.hold.get()) == ERROR_SUCCESS;
  folder.hold.reset();
  return marked;
}

// ---- profile folders ----

Result<std::vector<ProfileFolderEntry>> listProfileEntries(const std::string& folder) {
  using R = Result<std::vector<ProfileFolderEntry>>;
  auto wide = toWide(folder + "\\*");
  if (!wide) return R::failure("not a UTF-8 path without NUL: " + folder);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(wide->c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  std::vector<ProfileFolderEntry> entries;
  if (find == INVALID_HANDLE_VALUE) return R::failure(systemError("list " + folder, GetLastError()));
  do {
    const std::wstring_view name(entry.cFileName);
    if (name == L"." || name == L"..") continue;
    const bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isFolder && !isLink) continue;  // a file is no profile
    entries.push_back({toUtf8(name), isFolder, isLink});
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return R{std::move(entries), {}};
}

namespace {

// The profile folder itself, never a link at its place, held without delete
// sharing while a file in it is written, so that it cannot be swapped for a
// junction meanwhile. Empty when it is a link or cannot be opened.
bool openProfileFolder(const std::string& folder, Handle& h, std::string& error) {
  auto wide = toWide(folder);
  if (!wide || wide->empty()) {
    error = "not a UTF-8 path without NUL: " + folder;
    return false;
  }
  h.reset(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    error = systemError("open " + folder, GetLastError());
    return false;
  }
  HandleFacts facts;
  if (!handleFacts(h.get(), facts) || !facts.isFolder || facts.isLink) {
    error = "not a plain folder: " + folder;
    h.reset();
    return false;
  }
  return true;
}

}  // namespace

Status rewriteProfileFile(const std::string& folder, const std::string& name, std::string_view bytes) {
  std::string error;
  Handle dir;
  if (!openProfileFolder(folder, dir, error)) return Status::failure(error);
  const std::string path = folder + "\\" + name;
  if (Status removed = removeProfileFile(folder, name); !removed && exists(path)) return removed;
  auto wide = toWide(path);
  if (!wide) return Status::failure("not a UTF-8 path without NUL: " + path);
  // CREATE_NEW never opens what stands at the name, a link included.
  Handle file(CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
  if (!file) return Status::failure(systemError("create " + path, GetLastError()));
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
      return Status::failure(systemError("write " + path, GetLastError()));
    bytes.remove_prefix(written);
  }
  if (!file.close()) return Status::failure(systemError("close " + path, GetLastError()));
  return Status::ok();
}

Result<std::string> readProfileFile(const std::string& folder, const std::string& name) {
  using R = Result<std::string>;
  std::string error;
  Handle dir;
  if (!openProfileFolder(folder, dir, error)) return R::failure(error);
  const std::string path = folder + "\\" + name;
  auto wide = toWide(path);
  if (!wide) return R::failure("not a UTF-8 path without NUL: " + path);
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return R::failure(systemError("open " + path, GetLastError()));
  HandleFacts facts;
  if (!handleFacts(file.get(), facts) || facts.isLink || facts.isFolder) return R::failure("not a plain file: " + path);
  std::string out;
  if (const DWORD err = readToEnd(file.get(), out); err != ERROR_SUCCESS)
    return R::failure(systemError("read " + path, err));
  return R{std::move(out), {}};
}

Status removeProfileFile(const std::string& folder, const std::string& name) {
  std::string error;
  Handle dir;
  if (!openProfileFolder(folder, dir, error)) return Status::failure(error);
  const std::string path = folder + "\\" + name;
  auto wide = toWide(path);
  if (!wide) return Status::failure("not a UTF-8 path without NUL: " + path);
  // As itself: a link is removed, never what it points to; the read-only
  // attribute is cleared through the same handle.
  Handle h(CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return Status::failure(systemError("open " + path, GetLastError()));
  if (DWORD err = deleteThrough(h.get()); err != ERROR_SUCCESS)
    return Status::failure(systemError("remove " + path, err));
  if (!h.close()) return Status::failure(systemError("remove " + path, GetLastError()));
  return Status::ok();
}
