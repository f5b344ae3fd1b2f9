// Windows platform basics: where DLLs are looked for, standard output in
// binary mode and no dialogs for failures nobody could answer, the one-run
// lock. Settings come from the build alone: the program runs elevated, so
// nothing in the environment may redirect where it fetches from. Relies on
// the C runtime's _setmode, kernel32 and advapi32.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

// After windows.h, whose types it uses.
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/platform.hpp"
#include "platform/windows/system_library.hpp"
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

// ---- the one-run lock ----------------------------------------------------------
//
// A mutex of a well-known name in Global\ can be made first by any user, who
// then decides what every run finds there. So the lock lives in a private
// namespace instead, whose boundary holds the Administrators group: only a
// process whose token has that group enabled (an elevated administrator, or
// SYSTEM) can create the namespace or open it, and its descriptor lets only
// Administrators and SYSTEM in. Whatever a standard user makes under any
// name, in Global\ or in a namespace of a boundary of their own, is another
// object, and neither stops a run nor lets a second one in.

constexpr const wchar_t* kLockBoundary = L"KestruneArdentix";
constexpr const wchar_t* kLockNamespace = L"KestruneArdentix";
constexpr const wchar_t* kLockMutex = L"KestruneArdentix\\OneRun";
// Administrators and SYSTEM, nothing inherited.
constexpr const wchar_t* kLockSddl = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

// The private namespace functions, looked up in kernel32 rather than
// imported: every Windows this program runs on (7 and later) has them, but
// Wine has none (8.0 has a CreateBoundaryDescriptorW that always fails), and
// an import that is missing would keep the twin from starting at all.
struct NamespaceApi {
  decltype(&CreateBoundaryDescriptorW) createBoundary = nullptr;
  decltype(&AddSIDToBoundaryDescriptor) addSid = nullptr;
  decltype(&DeleteBoundaryDescriptor) deleteBoundary = nullptr;
  decltype(&CreatePrivateNamespaceW) createNamespace = nullptr;
  decltype(&OpenPrivateNamespaceW) openNamespace = nullptr;
  decltype(&ClosePrivateNamespace) closeNamespace = nullptr;
  bool loaded() const {
    return createBoundary && addSid && deleteBoundary && createNamespace && openNamespace && closeNamespace;
  }
};

const NamespaceApi& namespaceApi() {
  static const NamespaceApi api = [] {
    NamespaceApi f;
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    lookUpFunction(kernel32, "CreateBoundaryDescriptorW", f.createBoundary);
    lookUpFunction(kernel32, "AddSIDToBoundaryDescriptor", f.addSid);
    lookUpFunction(kernel32, "DeleteBoundaryDescriptor", f.deleteBoundary);
    lookUpFunction(kernel32, "CreatePrivateNamespaceW", f.createNamespace);
    lookUpFunction(kernel32, "OpenPrivateNamespaceW", f.openNamespace);
    lookUpFunction(kernel32, "ClosePrivateNamespace", f.closeNamespace);
    return f;
  }();
  return api;
}

// What the lock holds for the program's life: the namespace (while it is
// open, later runs find it) and the mutex in it, owned.
struct HeldLock {
  HANDLE space = nullptr;
  HANDLE mutex = nullptr;
  ~HeldLock() {
    if (mutex != nullptr) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
    if (space != nullptr) namespaceApi().closeNamespace(space, 0);
  }
};

// Takes the mutex that CreateMutexW gave (`createError` its last error),
// with ownership asked for: made now, it is ours already; found, it is
// another run's until that run ends (one that ended without releasing it
// leaves it abandoned, which is ours to take). False, and the handle
// closed, when another run holds it.
bool takeMutex(HANDLE mutex, DWORD createError) {
  if (createError != ERROR_ALREADY_EXISTS) return true;
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
  CloseHandle(mutex);
  return false;
}

// The namespace, made or opened. Two runs starting together may both find
// it missing, and one made by a run that is ending may be gone before it is
// opened: a few rounds settle either. Nothing when it cannot be had.
HANDLE openLockNamespace(HANDLE boundary) {
  const NamespaceApi& api = namespaceApi();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSddl, SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE space = nullptr;
  for (int round = 0; round < 5 && space == nullptr; ++round) {
    space = api.createNamespace(&attributes, boundary, kLockNamespace);
    if (space == nullptr && GetLastError() == ERROR_ALREADY_EXISTS) space = api.openNamespace(boundary, kLockNamespace);
  }
  LocalFree(descriptor);
  return space;
}

#ifdef ARDENTIX_UNENFORCED_DESCRIPTORS
// The twin under Wine, which has no private namespaces (and enforces no
// security descriptor, so no name could be kept from anyone there): a named
// mutex of its own, not the one older releases made in Global\. The release
// has no such way round: without the namespace it runs unguarded, and its log
// says so.
std::shared_ptr<void> acquireTwinLockWithoutNamespace(bool& busy) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\KestruneArdentixTwin");
  if (mutex == nullptr) return nullptr;
  if (!takeMutex(mutex, GetLastError())) {
    busy = true;
    return nullptr;
  }
  auto held = std::make_shared<HeldLock>();
  held->mutex = mutex;
  return held;
}
#endif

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
  const NamespaceApi& api = namespaceApi();
  if (!api.loaded()) {
#ifdef ARDENTIX_UNENFORCED_DESCRIPTORS
    return acquireTwinLockWithoutNamespace(busy);
#else
    return nullptr;
#endif
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize)) return nullptr;
  HANDLE boundary = api.createBoundary(kLockBoundary, 0);
  if (boundary == nullptr) return nullptr;
  auto held = std::make_shared<HeldLock>();
  if (api.addSid(&boundary, administrators)) held->space = openLockNamespace(boundary);
  api.deleteBoundary(boundary);
  if (held->space == nullptr) return nullptr;
  // The namespace's descriptor already keeps everyone else out; the mutex
  // takes the token's default, which for an elevated run is the same.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kLockMutex);
  if (mutex == nullptr) return nullptr;
  if (!takeMutex(mutex, GetLastError())) {
    busy = true;
    return nullptr;
  }
  held->mutex = mutex;
  return held;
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
