// Windows side of installer/tool_folders.hpp: a folder's owner and DACL,
// read through a handle opened with FILE_FLAG_OPEN_REPARSE_POINT (a junction
// or symbolic link is opened as itself and refused, never followed) and
// FILE_FLAG_BACKUP_SEMANTICS (which a folder needs to be opened at all), with
// READ_CONTROL alone. Relies on advapi32 (GetSecurityInfo) and the SID text
// of platform/windows/sid.
#include <windows.h>
// After windows.h, whose types it uses.
#include <aclapi.h>

#include "installer/tool_folders.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/sid.hpp"
#include "platform/windows/text.hpp"

namespace {

std::string sidOrUnknown(PSID sid) { return sid == nullptr ? std::string() : sidString(sid).value_or("?"); }

// One DACL entry in the portable form; allow and deny entries share a layout.
AccessEntry entryOf(const ACE_HEADER* header) {
  AccessEntry e;
  e.inherited = (header->AceFlags & INHERITED_ACE) != 0;
  e.inheritance =
      header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE);
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
    e.kind = AccessEntry::Kind::other;
    e.sid = "?";
    return e;
  }
  const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  e.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AccessEntry::Kind::allow : AccessEntry::Kind::deny;
  e.mask = ace->Mask;
  e.sid = sidOrUnknown(const_cast<DWORD*>(&ace->SidStart));
  return e;
}

}  // namespace

Result<SecurityDescription> readToolFolder(const std::string& folder) {
  using R = Result<SecurityDescription>;
  auto wide = toWide(folder);
  if (!wide || wide->empty()) return R::failure("not a folder name");
  Handle h(CreateFileW(wide->c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return R::failure(systemError("open", GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return R::failure(systemError("read", GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return R::failure("a link (reparse point)");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return R::failure("not a folder");

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) return R::failure(systemError("read the rights", err));
  SecurityDescription d;
  d.owner = sidOrUnknown(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) d.isProtected = (control & SE_DACL_PROTECTED) != 0;
  d.hasDacl = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    // An entry that cannot be read could be the one that lets others in.
    if (!GetAce(dacl, i, &raw)) {
      LocalFree(sd);
      return R::failure(systemError("read the rights", GetLastError()));
    }
    d.entries.push_back(entryOf(static_cast<const ACE_HEADER*>(raw)));
  }
  LocalFree(sd);
  return R{std::move(d), {}};
}

std::string thisUserSid() { return processUserSid(); }
