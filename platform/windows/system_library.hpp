// A DLL that is not one of Windows' Known DLLs, loaded from the system folder
// by its full path. Imported, or loaded by name, such a DLL could be taken
// from the program's own folder (a downloads folder) or another folder of
// the search, and would then run with this elevated program's rights.
// Relies on kernel32.
#pragma once

#include <windows.h>

#include <string>

// The module of `name` ("userenv.dll") from the system folder, for the
// caller to keep (callers load it once); nullptr when it cannot be loaded. Its own imports are looked for
// in the system folder too. LOAD_LIBRARY_SEARCH_SYSTEM32 is unknown to a
// Windows 7 without the update that brought it (the call then fails with
// ERROR_INVALID_PARAMETER); there, LOAD_WITH_ALTERED_SEARCH_PATH starts the
// search for the imports in the DLL's own folder, the system folder.
inline HMODULE loadSystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + name;
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return module;
}

// `function` set to the export `name` of `module`, or to nullptr.
template <class F>
void lookUpFunction(HMODULE module, const char* name, F& function) {
  function = module == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
