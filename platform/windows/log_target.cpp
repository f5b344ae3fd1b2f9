// Windows side of openLogTarget (installer/log_file.hpp): the name is opened
// with FILE_FLAG_OPEN_REPARSE_POINT, so a link at it is opened as itself and
// read as a reparse point, never followed; a missing file is made with
// CREATE_NEW and kLogFileSddl; its facts come from GetFileInformationByHandle
// and its owner from GetSecurityInfo on that handle. No privileges are
// enabled: the file is opened with the rights its DACL gives the
// administrator. Relies on advapi32 (SDDL, GetSecurityInfo) and kernel32.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include "installer/log_file.hpp"
#include "platform/windows/sid.hpp"
#include "platform/windows/text.hpp"

namespace {

std::shared_ptr<void> held(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  return std::shared_ptr<void>(h, [](void* p) { CloseHandle(p); });
}

// The owner of the file behind `h`, as a SID string; empty when unread.
std::string ownerOf(HANDLE h, std::string& error) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  if (err != ERROR_SUCCESS) {
    error = systemError("read the owner", err);
    return {};
  }
  std::string text = owner == nullptr ? std::string() : sidString(owner).value_or("");
  LocalFree(sd);
#ifdef ARDENTIX_UNENFORCED_DESCRIPTORS
  // The x64 twin under Wine only, as in folder_rights.cpp: Wine keeps no
  // owners, and every file reads as owned by the one account everything runs
  // as, which stands for the administrator there.
  static const std::string self = processUserSid();
  if (!self.empty() && text == self) text = kSidAdministrators;
#endif
  return text;
}

}  // namespace

OpenedLogTarget openLogTarget(const std::string& path) {
  OpenedLogTarget out;
  const Verdict form = judgeWindowsLogPath(path);
  if (!form.acceptable) {
    out.error = form.reason;
    return out;
  }
  const auto wide = toWide(path);
  if (!wide) {
    out.error = "not a UTF-8 path without NUL: " + path;
    return out;
  }
  // Appending only: every write lands at the end, whatever the position.
  constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  // No FILE_SHARE_DELETE: the name cannot be renamed, removed or replaced
  // while the run holds the file. Writing is shared: a second run that finds
  // one in progress logs so here too.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Anonymous: a named pipe or another server behind the name can never act
  // as the administrator who opened it.
  constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const auto sddl = toWide(kLogFileSddl);
  if (!sddl || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    out.error = systemError("make the log's descriptor", GetLastError());
    return out;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
  DWORD err = ERROR_SUCCESS;
  // Twice at most: a file made by someone else between the two calls is
  // opened and judged as it stands.
  for (int attempt = 0; attempt < 2 && !out.handle; ++attempt) {
    out.handle = held(CreateFileW(wide->c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr));
    err = GetLastError();
    if (out.handle || err != ERROR_FILE_NOT_FOUND) break;
    out.handle = held(
        CreateFileW(wide->c_str(), kAccess, kShare, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kFlags, nullptr));
    err = GetLastError();
    out.created = out.handle != nullptr;
    if (!out.handle && err != ERROR_FILE_EXISTS) break;
  }
  LocalFree(sd);
  if (!out.handle) {
    out.error = systemError("open " + path, err);
    return out;
  }
  HANDLE h = out.handle.get();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
    out.facts.isFile = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    out.facts.isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.facts.links = info.nNumberOfLinks;
  } else {
    out.facts.isFile = false;  // a pipe, a console, a device: no file on a drive
  }
  out.facts.rights.owner = ownerOf(h, out.error);
  if (!out.error.empty()) out.handle.reset();
  return out;
}

bool appendToLogTarget(void* target, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(static_cast<HANDLE>(target), bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}
