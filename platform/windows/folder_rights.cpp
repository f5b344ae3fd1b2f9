// Windows side of installer/folder_rights.hpp: the CA folders get the
// descriptor of kCaFolderSddl, and every folder and file is looked at through
// a handle that does not follow links. Relies on advapi32 (SDDL conversions,
// Get/SetSecurityInfo, thread tokens and privileges) and kernel32.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>

#include "installer/folder_rights.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/text.hpp"

namespace {

// Memory that the security API hands out with LocalAlloc.
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalSecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// Privileges that open any folder or file for reading its descriptor
// (SeBackupPrivilege), for changing its owner, DACL and name
// (SeRestorePrivilege, SeTakeOwnershipPrivilege), whatever its DACL says,
// when it is opened with FILE_FLAG_BACKUP_SEMANTICS. A folder a user made can
// keep Administrators out. They are enabled on a copy of the process token
// that this thread alone impersonates while the object lives, so no other
// thread of the program ever runs with them. Without them (not elevated) the
// calls go on with the rights the DACLs give.
class ThreadPrivileges {
 public:
  ThreadPrivileges() {
    if (!ImpersonateSelf(SecurityImpersonation)) return;
    m_impersonating = true;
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
  ~ThreadPrivileges() {
    if (m_impersonating) RevertToSelf();
  }
  ThreadPrivileges(const ThreadPrivileges&) = delete;
  ThreadPrivileges& operator=(const ThreadPrivileges&) = delete;

 private:
  bool m_impersonating = false;
};

std::string sidText(PSID sid) {
  if (sid == nullptr) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = toUtf8(text);
  LocalFree(text);
  return out;
}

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

// The plain description of a descriptor, for the portable decisions.
SecurityDescription describe(PSECURITY_DESCRIPTOR sd) {
  SecurityDescription d;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted)) d.owner = sidText(owner);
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
  return CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

// Owner and group first (taking ownership is what lets the DACL be written
// when a user's DACL keeps Administrators out), then the DACL. The DACL is
// set on the folder alone: SetSecurityInfo would carry its inheritable entries
// down into everything the folder holds, and what a foreign folder holds is
// not ours; it may be hard links to other files of the machine. Its CA files
// are removed instead.
DWORD applyDescriptor(HANDLE h, PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  PSID group = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !GetSecurityDescriptorGroup(sd, &group, &defaulted))
    return GetLastError();
  DWORD err = SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner, group,
                              nullptr, nullptr);
  if (err != ERROR_SUCCESS) return err;
  // The descriptor's control carries SE_DACL_PROTECTED.
  if (!SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd)) return GetLastError();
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

SecuredFolder secureFolder(const std::string& path) {
  SecuredFolder out;
  FolderReport& report = out.report;
  report.path = path;
  auto fail = [&](const std::string& what, DWORD err) {
    report.error = systemError(what + " " + path, err);
    out.hold.reset();
    return std::move(out);
  };
  auto wide = toWide(path);
  if (!wide || wide->empty()) {
    report.error = "not a UTF-8 path without NUL: " + path;
    return out;
  }
  LocalSecurityDescriptor ours = caFolderDescriptor();
  if (!ours) return fail("make the folders' descriptor for", GetLastError());
  ThreadPrivileges privileges;

  // Twice at most: a link found in the way is removed once and the folder
  // made again; another one in its place means someone is racing the run.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD err = ERROR_SUCCESS;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, ours.get(), FALSE};
    if (CreateDirectoryW(wide->c_str(), &attributes)) {
      out.hold = openHeld(*wide, err);
      if (!out.hold) return fail("open the folder", err);
      // Its descriptor came with it in the one call; nothing to read back.
      report.action = actionName(report.wasLink ? FolderPlan::Action::replaceLink : FolderPlan::Action::create);
      report.applied = describe(ours.get());
      report.appliedSddl = sddlText(ours.get());
      return out;
    }
    err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return fail("create the folder", err);

    out.hold = openHeld(*wide, err);
    if (!out.hold) {
      if (isMissing(err)) continue;  // gone meanwhile: make it
      return fail("open the folder", err);
    }
    HANDLE h = out.hold.get();
    report.existed = true;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return fail("query the folder", GetLastError());
    FolderFacts facts;
    facts.exists = true;
    facts.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (facts.isFolder && !facts.isLink) {
      auto found = readDescriptor(h);
      if (!found) {
        report.error = found.error + " of " + path;
        out.hold.reset();
        return out;
      }
      facts.rights = describe(found.value.get());
      report.read = facts.rights;
      report.readSddl = sddlText(found.value.get());
    }
    const FolderPlan plan = planFolder(facts);
    report.reason = plan.reason;
    switch (plan.action) {
      case FolderPlan::Action::keep: report.action = actionName(plan.action); return out;
      case FolderPlan::Action::reset:
        report.applied = describe(ours.get());
        report.appliedSddl = sddlText(ours.get());
        // The result of the calls is the answer: some systems (Wine) report
        // success and read back something else.
        if (err = applyDescriptor(h, ours.get()); err != ERROR_SUCCESS) return fail("set the rights of", err);
        report.action = actionName(plan.action);
        return out;
      case FolderPlan::Action::replaceLink:
        report.wasLink = true;
        if (err = deleteThrough(h); err != ERROR_SUCCESS) return fail("remove the link", err);
        out.hold.reset();  // the link goes with its last handle
        continue;
      case FolderPlan::Action::create:
      case FolderPlan::Action::refuse:
        report.action = actionName(FolderPlan::Action::refuse);
        report.error = plan.reason + ": " + path;
        out.hold.reset();
        return out;
    }
  }
  report.error = "the folder keeps being replaced: " + path;
  out.hold.reset();
  return out;
}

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
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      out.reason = systemError("read " + path, GetLastError());
      return out;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  out.present = true;
  out.bytes = std::move(bytes);
  return out;
}

Status removeEntry(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return Status::failure("not a UTF-8 path without NUL: " + path);
  ThreadPrivileges privileges;
  Handle h(CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    const DWORD err = GetLastError();
    return isMissing(err) ? Status::ok() : Status::failure(systemError("open " + path, err));
  }
  if (DWORD err = deleteThrough(h.get()); err != ERROR_SUCCESS)
    return Status::failure(systemError("remove " + path, err));
  if (!h.close()) return Status::failure(systemError("remove " + path, GetLastError()));
  return Status::ok();
}
