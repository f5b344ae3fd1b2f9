// Windows platform basics: where DLLs are looked for, standard output in
// binary mode and no dialogs for failures nobody could answer. Settings come
// from the build alone: the program runs elevated, so nothing in the
// environment may redirect where it fetches from. Relies on the C runtime's
// _setmode and kernel32.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "base/platform.hpp"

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

bool startDetachedThread(std::unique_ptr<DetachedWork> work) {
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, runDetached, work.get(), 0, nullptr);
  if (thread == 0) return false;
  work.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}
