// The machine's folders as the system names them: known folders
// (SHGetKnownFolderPath) and GetSystemWindowsDirectoryW, never environment
// variables, which an elevated process of a user takes partly from that
// user's own registry. Relies on shell32 (a Known DLL), ole32, advapi32 and
// kernel32.
#include <windows.h>
// After windows.h, whose types they use.
#include <knownfolders.h>
#include <shlobj.h>

#include "installer/system_folders.hpp"
#include "platform/windows/text.hpp"

namespace {

std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  // KF_FLAG_DONT_VERIFY: the path only, nothing created or checked.
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path != nullptr) folder = toUtf8(path);
  CoTaskMemFree(path);
  if (folder && folder->empty()) folder.reset();
  return folder;
}

std::optional<std::string> windowsFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return toUtf8(std::wstring_view(buffer, n));
}

// The native Program Files. A 64-bit program has it as a known folder. A
// 32-bit one on 64-bit Windows is given Program Files (x86) for
// FOLDERID_ProgramFiles and nothing for FOLDERID_ProgramFilesX64, so it reads
// the folder where Windows keeps it, in the 64-bit view of the machine's
// registry (a key only administrators may change). On 32-bit Windows there is
// only the one.
std::optional<std::string> nativeProgramFiles() {
  if (auto folder = knownFolder(FOLDERID_ProgramFilesX64)) return folder;
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return knownFolder(FOLDERID_ProgramFiles);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t buffer[MAX_PATH];
  DWORD size = sizeof buffer;
  const LSTATUS status = RegGetValueW(key, nullptr, L"ProgramFilesDir", RRF_RT_REG_SZ, nullptr, buffer, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size < sizeof(wchar_t)) return std::nullopt;
  return toUtf8(std::wstring_view(buffer, size / sizeof(wchar_t) - 1));  // without its NUL
}

}  // namespace

SystemFolders systemFolders() {
  SystemFolderAnswers answers;
  answers.windows = windowsFolder();
  answers.programData = knownFolder(FOLDERID_ProgramData);
  answers.programFilesX86 = knownFolder(FOLDERID_ProgramFilesX86);
  answers.programFiles = nativeProgramFiles();
  return foldersFromSystem(answers);
}
