// Windows side of installer/installed_program.hpp: the running executable,
// held from the start; the version resource of a copy, the Apps & features
// entry in the registry view this program writes by default, and a running
// copy deleted at restart.
//
// version.dll is not one of the DLLs Windows always takes from the system
// folder: imported, it could be loaded from the program's own folder (a
// downloads folder). So it is loaded by its full path in the system folder
// when a version is first read.
#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "installer/files.hpp"
#include "installer/installed_program.hpp"
#include "installer/paths.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text.hpp"

namespace {

struct VersionFunctions {
  decltype(&GetFileVersionInfoSizeW) size = nullptr;
  decltype(&GetFileVersionInfoW) info = nullptr;
  decltype(&VerQueryValueW) query = nullptr;
  bool loaded() const { return size && info && query; }
};

const VersionFunctions& versionFunctions() {
  static const VersionFunctions functions = [] {
    VersionFunctions f;
    HMODULE module = loadSystemLibrary(L"version.dll");
    if (module == nullptr) return f;
    lookUpFunction(module, "GetFileVersionInfoSizeW", f.size);
    lookUpFunction(module, "GetFileVersionInfoW", f.info);
    lookUpFunction(module, "VerQueryValueW", f.query);
    return f;
  }();
  return functions;
}

// An entry's key, in the default view: no KEY_WOW64_* flag.
std::wstring entryKey(const char* key) { return toWide(key).value_or(std::wstring()); }

// The name the program was started by, which is the running file's only
// until someone renames that file.
std::wstring startedAs() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The running file, opened once. Windows lets anyone who may write a folder
// rename a running image in it; a handle that shares neither writing nor
// deleting (a rename is a delete access) stops that, and any write, until
// the process ends. Whether the file opened is the image that runs (it
// could have been swapped before the handle was had) is checked on its bytes
// when they are read.
struct HeldImage {
  Handle file;
  Status status;

  HeldImage() {
    const std::wstring path = startedAs();
    if (path.empty()) {
      status = Status::failure(systemError("the running program's name", GetLastError()));
      return;
    }
    file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!file) status = Status::failure(systemError("hold " + toUtf8(path), GetLastError()));
  }
};

const HeldImage& heldImage() {
  static const HeldImage held;
  return held;
}

// Opened for its identity alone, whatever else has it open.
Handle openForIdentity(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return Handle();
  return Handle(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

Status holdRunningImage() { return heldImage().status; }

std::string runningImageFolder() {
  const std::wstring path = startedAs();
  return path.empty() ? std::string() : parentPath(toUtf8(path));
}

Result<std::string> runningImageBytes() {
  const HeldImage& held = heldImage();
  if (!held.status) return Result<std::string>::failure(held.status.error);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(held.file.get(), &size))
    return Result<std::string>::failure(systemError("the running program's size", GetLastError()));
  if (size.QuadPart > (1LL << 30)) return Result<std::string>::failure("the running program's file is over 1 GiB");
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  for (std::size_t at = 0; at < bytes.size();) {
    OVERLAPPED from{};  // a position of its own: a synchronous handle reads from it
    from.Offset = static_cast<DWORD>(at);
    from.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
    if (!ReadFile(held.file.get(), bytes.data() + at, want, &got, &from) || got == 0)
      return Result<std::string>::failure(systemError("read the running program's file", GetLastError()));
    at += got;
  }
  const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  if (auto why = imageMismatch(bytes, image, reinterpret_cast<std::uintptr_t>(image)))
    return Result<std::string>::failure("the file the program was started from is not the program that runs: " + *why);
  return {std::move(bytes), {}};
}

namespace {

struct TrustFunctions {
  decltype(&WinVerifyTrust) verify = nullptr;
  decltype(&WTHelperProvDataFromStateData) data = nullptr;
  decltype(&WTHelperGetProvSignerFromChain) signer = nullptr;
  bool loaded() const { return verify && data && signer; }
};

// wintrust.dll, loaded by its full path in the system folder, as version.dll is.
const TrustFunctions& trustFunctions() {
  static const TrustFunctions functions = [] {
    TrustFunctions f;
    HMODULE module = loadSystemLibrary(L"wintrust.dll");
    lookUpFunction(module, "WinVerifyTrust", f.verify);
    lookUpFunction(module, "WTHelperProvDataFromStateData", f.data);
    lookUpFunction(module, "WTHelperGetProvSignerFromChain", f.signer);
    return f;
  }();
  return functions;
}

// The certificate (DER) of whoever signed the file `path` (read through
// `file` when given), when its Authenticode signature holds and its chain
// ends in a root the machine trusts; nothing otherwise. Revocation is not
// asked and nothing is fetched: the answer must not hang on a network.
std::optional<std::string> verifiedSigner(const std::wstring& path, HANDLE file) {
  const TrustFunctions& f = trustFunctions();
  if (!f.loaded()) return std::nullopt;
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  std::optional<std::string> signer;
  if (f.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = f.data(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* first = provider != nullptr ? f.signer(provider, 0, FALSE, 0) : nullptr;
    if (first != nullptr && first->csCertChain > 0 && first->pasCertChain[0].pCert != nullptr) {
      const CERT_CONTEXT* cert = first->pasCertChain[0].pCert;
      signer.emplace(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  (void)f.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return signer;
}

}  // namespace

std::optional<bool> signedAsRunningImage(const std::string& path) {
  static const std::optional<std::string> ours = [] {
    const HeldImage& held = heldImage();
    return held.status ? verifiedSigner(startedAs(), held.file.get()) : std::nullopt;
  }();
  if (!ours) return std::nullopt;
  auto wide = toWide(path);
  if (!wide || wide->empty()) return false;
  return verifiedSigner(*wide, nullptr) == ours;
}

bool isRunningImage(const std::string& path) {
  const HeldImage& held = heldImage();
  Handle other = openForIdentity(path);
  BY_HANDLE_FILE_INFORMATION i{};
  BY_HANDLE_FILE_INFORMATION j{};
  return held.status && other && GetFileInformationByHandle(held.file.get(), &i) &&
         GetFileInformationByHandle(other.get(), &j) && i.dwVolumeSerialNumber == j.dwVolumeSerialNumber &&
         i.nFileIndexHigh == j.nFileIndexHigh && i.nFileIndexLow == j.nFileIndexLow;
}

std::optional<std::string> executableVersion(const std::string& path) {
  const VersionFunctions& f = versionFunctions();
  auto wide = toWide(path);
  if (!f.loaded() || !wide || wide->empty()) return std::nullopt;
  DWORD ignored = 0;
  const DWORD size = f.size(wide->c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::string block(size, '\0');
  if (!f.info(wide->c_str(), 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!f.query(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

Status removeProgramFile(const std::string& path, bool& scheduled) {
  scheduled = false;
  auto wide = toWide(path);
  if (!wide || wide->empty()) return Status::failure("not a path: " + path);
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Status::ok();
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder ? RemoveDirectoryW(wide->c_str()) : DeleteFileW(wide->c_str())) return Status::ok();
  const DWORD error = GetLastError();
  // A running program's image (or the folder that still holds it) goes at
  // the next restart, in the order asked: the file, then its folder.
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_DIR_NOT_EMPTY)
    return Status::failure(systemError("remove " + path, error));
  if (!MoveFileExW(wide->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    return Status::failure(systemError("remove " + path + " at restart", GetLastError()));
  scheduled = true;
  return Status::ok();
}

// What runs an executable here is the folder's rights, not a mode of the
// file: the files' own one-step replacement is all it takes.
Status placeProgramBytes(std::string_view bytes, const std::string& to) { return replaceFile(to, bytes); }

Status writeMachineEntry(const char* keyPath, const std::vector<EntryValue>& values) {
  if (auto removed = removeMachineEntry(keyPath); !removed) return removed;
  HKEY key = nullptr;
  const LSTATUS opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, entryKey(keyPath).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) return Status::failure(systemError(std::string("create ") + keyPath, opened));
  Status result = Status::ok();
  for (const EntryValue& value : values) {
    auto name = toWide(value.name);
    LSTATUS set = ERROR_INVALID_PARAMETER;
    if (const auto* text = std::get_if<std::string>(&value.data)) {
      auto data = toWide(*text);
      if (name && data)
        set = RegSetValueExW(key, name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data->c_str()),
                             static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t)));
    } else if (name) {
      const DWORD number = std::get<std::uint32_t>(value.data);
      set = RegSetValueExW(key, name->c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    if (set != ERROR_SUCCESS) {
      result = Status::failure(systemError("set " + value.name, set));
      break;
    }
  }
  RegCloseKey(key);
  return result;
}

std::optional<std::string> machineEntryString(const char* keyPath, const std::string& name) {
  auto wideName = toWide(name);
  if (!wideName) return std::nullopt;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, entryKey(keyPath).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> result;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, wideName->c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, wideName->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) ==
        ERROR_SUCCESS) {
      value.resize(got / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      result = toUtf8(value);
    }
  }
  RegCloseKey(key);
  return result;
}

std::optional<std::string> installingPackage() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, toWide(kPackageKey)->c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> result;
  wchar_t value[256];
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, L"Package", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    value[size / sizeof(wchar_t)] = L'\0';
    std::wstring text(value);
    if (!text.empty()) result = toUtf8(text);
  }
  RegCloseKey(key);
  return result;
}

Status removeMachineEntry(const char* keyPath) {
  const std::wstring key = entryKey(keyPath);
  if (key.empty()) return Status::failure(std::string("not a key: ") + keyPath);
  const LSTATUS deleted = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) return Status::ok();
  return Status::failure(systemError(std::string("remove ") + keyPath, deleted));
}
