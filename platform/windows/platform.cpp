// Windows platform basics: where DLLs are looked for, standard output in
// binary mode and no dialogs for failures nobody could answer. Settings come
// from the build alone: the program runs elevated, so nothing in the
// environment may redirect where it fetches from. Relies on the C runtime's
// _setmode and kernel32.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

// After windows.h, whose types it uses.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cstdio>

#include "base/platform.hpp"
#include "installer/folder_rights.hpp"
#include "platform/windows/sid.hpp"
#include "platform/windows/text.hpp"

namespace {

// A DLL loaded by name is looked for in the program's own folder first, then
// in the system folders, the current folder and the folders on PATH. This
// program runs elevated, usually from Downloads, where its user (or whatever
// runs as its user) can put a DLL under any name; whatever then loads that
// name at run time (our code, COM, the WebBrowser control and what it pulls
// in) would run it as administrator. So before anything else runs, even the
// constructors of the C++ runtime and libraries (priority 101 is the first
// that programs may use), the search is limited to the system folder.
// SetDefaultDllDirectories came with Windows 8 (and an update of 7), hence
// looked up rather than imported, so that a Windows without it still starts;
// there, SetDllDirectoryW(L"") at least takes the current folder out of the
// search. The imports themselves are resolved before any code runs: the
// image's load configuration (load_config.cpp) covers them.
__attribute__((constructor(101))) void limitDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  if (HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll")) {
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  SetDllDirectoryW(L"");
}

unsigned __stdcall runDetached(void* work) noexcept {
  std::unique_ptr<DetachedWork>(static_cast<DetachedWork*>(work))->run();
  return 0;
}

// Whether the kernel object's owner is SYSTEM, Administrators or
// TrustedInstaller, as an elevated run of the program leaves it.
bool ownedByTrustedPrincipal(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  bool trusted = false;
#ifdef ARDENTIX_UNENFORCED_DESCRIPTORS
  // Wine gives an object made with default security no owner at all.
  trusted = owner == nullptr;
#endif
  wchar_t* text = nullptr;
  if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
    auto sid = toUtf8(text);
    trusted = isTrustedPrincipal(sid);
#ifdef ARDENTIX_UNENFORCED_DESCRIPTORS
    // The twin under Wine, where every object is owned by the one account
    // everything runs as (see platform/windows/folder_rights.cpp).
    trusted = trusted || sid == processUserSid();
#endif
    LocalFree(text);
  }
  LocalFree(descriptor);
  return trusted;
}

}  // namespace

void platformInit() {
  // The runtime would turn every "\n" into "\r\n"; the address line and the
  // debug lines end with a line feed alone, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // No "insert a disk" or "cannot open file" boxes for a missing drive or
  // file; the program has no one at a console to answer them. Programs it
  // starts inherit this mode.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::optional<std::string> settingOverride(const char*) { return std::nullopt; }

std::shared_ptr<void> acquireInstanceLock(const std::string&, bool& busy) {
  busy = false;
  // Made with the token's default security, which for an elevated
  // administrator or SYSTEM lets only SYSTEM and Administrators open it: a
  // standard user cannot hold this one to keep every run from starting.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\KestruneArdentix");
  const DWORD error = GetLastError();
  if (mutex == nullptr) return nullptr;  // someone else's object of that name: run unguarded
  if (error == ERROR_ALREADY_EXISTS && !ownedByTrustedPrincipal(mutex)) {
    // A standard user's object of that name: it says nothing about another
    // run, and must not keep this one from running.
    CloseHandle(mutex);
    return nullptr;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    // Created by another run, which owns it until it ends; a run that ended
    // without releasing it leaves it abandoned, which is ours to take.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      busy = true;
      CloseHandle(mutex);
      return nullptr;
    }
  }
  return std::shared_ptr<void>(mutex, [](void* h) {
    ReleaseMutex(static_cast<HANDLE>(h));
    CloseHandle(static_cast<HANDLE>(h));
  });
}

void showRunningInstance() {
  HWND window = FindWindowW(L"KestruneHostWindow", nullptr);
  if (window == nullptr) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

void showText(const std::string& title, const std::string& text) {
  auto wideTitle = toWide(title);
  auto wideText = toWide(text);
  if (!wideTitle || !wideText) return;
  MessageBoxW(nullptr, wideText->c_str(), wideTitle->c_str(), MB_OK | MB_ICONINFORMATION);
}

bool startDetachedThread(std::unique_ptr<DetachedWork> work) {
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, runDetached, work.get(), 0, nullptr);
  if (thread == 0) return false;
  work.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}
