// Windows side of installer/machine_trust.hpp: thumbprints and the facts of a
// certificate through CryptoAPI (crypt32), machine variables and other machine settings in the registry
// (advapi32) and the settings broadcast (user32).
//
// crypt32 is not one of the DLLs Windows always takes from the system folder:
// imported, it could be loaded from the program's own folder (a downloads
// folder) before any of our code runs. So it is not imported but loaded by
// its full path in the system folder when a certificate is first read.
#include <windows.h>

// After windows.h, whose types it uses.
#include <wincrypt.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "installer/machine_trust.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text.hpp"

namespace {

constexpr const wchar_t* kEnvironmentKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The functions of crypt32 that the thumbprints and facts use.
struct Crypt32 {
  decltype(&CryptStringToBinaryA) stringToBinary = nullptr;
  decltype(&CertCreateCertificateContext) createContext = nullptr;
  decltype(&CertGetCertificateContextProperty) getProperty = nullptr;
  decltype(&CertFreeCertificateContext) freeContext = nullptr;
  decltype(&CryptHashCertificate2) hashCertificate = nullptr;
  decltype(&CertFindExtension) findExtension = nullptr;
  decltype(&CryptDecodeObjectEx) decodeObject = nullptr;
  bool loaded() const {
    return stringToBinary && createContext && getProperty && freeContext && hashCertificate && findExtension &&
           decodeObject;
  }
};

// Loaded once, and kept for the life of the process.
const Crypt32& crypt32() {
  static const Crypt32 functions = [] {
    Crypt32 f;
    HMODULE module = loadSystemLibrary(L"crypt32.dll");
    if (module == nullptr) return f;
    lookUpFunction(module, "CryptStringToBinaryA", f.stringToBinary);
    lookUpFunction(module, "CertCreateCertificateContext", f.createContext);
    lookUpFunction(module, "CertGetCertificateContextProperty", f.getProperty);
    lookUpFunction(module, "CertFreeCertificateContext", f.freeContext);
    lookUpFunction(module, "CryptHashCertificate2", f.hashCertificate);
    lookUpFunction(module, "CertFindExtension", f.findExtension);
    lookUpFunction(module, "CryptDecodeObjectEx", f.decodeObject);
    return f;
  }();
  return functions;
}

// A string value of a key under HKEY_LOCAL_MACHINE, read in the 64-bit view
// (see installer/machine_trust.hpp: a 32-bit program would read WOW6432Node).
std::optional<std::string> machineString(const wchar_t* keyPath, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> result;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) ==
        ERROR_SUCCESS) {
      value.resize(got / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      result = toUtf8(value);
    }
  }
  RegCloseKey(key);
  return result;
}

// Deletes a value of a key under HKEY_LOCAL_MACHINE, in the 64-bit view like
// every access here; `deleted` tells whether there was one to delete. A key
// or value that is not there is no failure. `what` names it in an error.
Status deleteMachineValue(const wchar_t* keyPath, const std::wstring& name, const std::string& what, bool& deleted) {
  deleted = false;
  HKEY key = nullptr;
  LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return Status::ok();
  if (opened != ERROR_SUCCESS) return Status::failure(systemError("open the key of " + what, opened));
  LSTATUS result = RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  if (result == ERROR_FILE_NOT_FOUND) return Status::ok();
  if (result != ERROR_SUCCESS) return Status::failure(systemError("delete " + what, result));
  deleted = true;
  return Status::ok();
}

// The certificate context of one PEM block, freed with the object.
class Certificate {
 public:
  Certificate() = default;
  ~Certificate() {
    if (m_context != nullptr) crypt32().freeContext(m_context);
  }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // Decodes `block`; an error text, or empty.
  std::string read(std::string_view block) {
    const Crypt32& api = crypt32();
    if (!api.loaded()) return "crypt32.dll could not be loaded from the system folder";
    DWORD derSize = 0;
    if (!api.stringToBinary(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &derSize, nullptr, nullptr))
      return systemError("decode certificate", GetLastError());
    std::string der(derSize, '\0');
    if (!api.stringToBinary(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &derSize, nullptr, nullptr))
      return systemError("decode certificate", GetLastError());
    m_context =
        api.createContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), derSize);
    if (m_context == nullptr) return systemError("read certificate", GetLastError());
    return {};
  }
  PCCERT_CONTEXT get() const { return m_context; }

 private:
  PCCERT_CONTEXT m_context = nullptr;
};

// Whether the certificate's basic constraints say it is a CA; false without
// that extension.
Result<bool> isCertificateAuthority(PCCERT_CONTEXT context) {
  using R = Result<bool>;
  const Crypt32& api = crypt32();
  const CERT_INFO* info = context->pCertInfo;
  PCERT_EXTENSION extension = api.findExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return R{false, {}};
  CERT_BASIC_CONSTRAINTS2_INFO* constraints = nullptr;
  DWORD size = 0;
  if (!api.decodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension->Value.pbData, extension->Value.cbData,
                        CRYPT_DECODE_ALLOC_FLAG, nullptr, &constraints, &size))
    return R::failure(systemError("read the certificate's basic constraints", GetLastError()));
  const bool ca = constraints->fCA != FALSE;
  LocalFree(constraints);
  return R{ca, {}};
}

}  // namespace

// The SHA-1 of one PEM block, as CryptoAPI computes it for a certificate context.
Result<std::string> certificateSha1(std::string_view block) {
  using R = Result<std::string>;
  Certificate certificate;
  if (auto error = certificate.read(block); !error.empty()) return R::failure(error);
  BYTE hash[20];
  DWORD hashSize = sizeof hash;
  if (!crypt32().getProperty(certificate.get(), CERT_SHA1_HASH_PROP_ID, hash, &hashSize))
    return R::failure(systemError("certificate thumbprint", GetLastError()));
  return R{std::string(reinterpret_cast<const char*>(hash), hashSize), {}};
}

// The SHA-256 of the certificate's encoding (CNG's SHA-256 through crypt32)
// and its basic constraints.
Result<CertificateFacts> certificateFacts(std::string_view block) {
  using R = Result<CertificateFacts>;
  Certificate certificate;
  if (auto error = certificate.read(block); !error.empty()) return R::failure(error);
  const Crypt32& api = crypt32();
  CertificateFacts facts;
  BYTE hash[32];
  DWORD hashSize = sizeof hash;
  if (!api.hashCertificate(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate.get()->pbCertEncoded,
                           certificate.get()->cbCertEncoded, hash, &hashSize))
    return R::failure(systemError("the certificate's SHA-256", GetLastError()));
  facts.sha256.assign(reinterpret_cast<const char*>(hash), hashSize);
  auto ca = isCertificateAuthority(certificate.get());
  if (!ca) return R::failure(ca.error);
  facts.isCa = ca.value;
  return R{std::move(facts), {}};
}

std::optional<std::string> machineEnvironmentVariable(const std::string& name) {
  auto wideName = toWide(name);
  if (!wideName || wideName->empty()) return std::nullopt;
  return machineString(kEnvironmentKey, *wideName);
}

Status removeMachineEnvironmentVariable(const std::string& name) {
  auto wideName = toWide(name);
  if (!wideName || wideName->empty()) return Status::failure("not a variable name: " + name);
  bool deleted = false;
  if (auto removed = deleteMachineValue(kEnvironmentKey, *wideName, name, deleted); !removed) return removed;
  if (!deleted) return Status::ok();
  // Bounded: a window that does not answer holds up no one for long.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                      5000, nullptr);
  return Status::ok();
}

std::optional<std::string> machineRegistryString(const std::string& key, const std::string& value) {
  auto wideKey = toWide(key);
  auto wideValue = toWide(value);
  if (!wideKey || wideKey->empty() || !wideValue) return std::nullopt;
  return machineString(wideKey->c_str(), *wideValue);
}

// KEY_WOW64_64KEY in every call below: the 64-bit view, as for the reads.

namespace {

// Sets one value of `type` (its `size` bytes at `data`) in the key, which is
// made with its missing parents when `create` is true and must be there
// otherwise.
Status setMachineValue(const std::string& key, const std::string& value, DWORD type, const void* data, DWORD size,
                       bool create) {
  auto wideKey = toWide(key);
  auto wideValue = toWide(value);
  if (!wideKey || wideKey->empty() || !wideValue) return Status::failure("not a registry name: " + key + "\\" + value);
  HKEY handle = nullptr;
  LSTATUS opened =
      create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, wideKey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &handle, nullptr)
             : RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey->c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &handle);
  if (opened != ERROR_SUCCESS) return Status::failure(systemError("open " + key, opened));
  LSTATUS set = RegSetValueExW(handle, wideValue->c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(handle);
  if (set != ERROR_SUCCESS) return Status::failure(systemError("set " + key + "\\" + value, set));
  return Status::ok();
}

}  // namespace

Status setMachineRegistryString(const std::string& key, const std::string& value, const std::string& data) {
  auto wideData = toWide(data);
  if (!wideData) return Status::failure("not a registry text: " + key + "\\" + value);
  return setMachineValue(key, value, REG_SZ, wideData->c_str(),
                         static_cast<DWORD>((wideData->size() + 1) * sizeof(wchar_t)), true);
}

Status removeMachineRegistryString(const std::string& key, const std::string& value) {
  auto wideKey = toWide(key);
  auto wideValue = toWide(value);
  if (!wideKey || wideKey->empty() || !wideValue) return Status::failure("not a registry name: " + key + "\\" + value);
  bool deleted = false;
  return deleteMachineValue(wideKey->c_str(), *wideValue, key + "\\" + value, deleted);
}

bool machineRegistryKeyExists(const std::string& key) {
  auto wideKey = toWide(key);
  if (!wideKey || wideKey->empty()) return false;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &handle) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

namespace {

// The key under HKEY_LOCAL_MACHINE opened in the 64-bit view for `access`;
// null with `status` set when it cannot be.
HKEY openMachineKey(const std::string& key, REGSAM access, LSTATUS& status) {
  auto wideKey = toWide(key);
  if (!wideKey || wideKey->empty()) {
    status = ERROR_INVALID_NAME;
    return nullptr;
  }
  HKEY handle = nullptr;
  status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey->c_str(), 0, access | KEY_WOW64_64KEY, &handle);
  return status == ERROR_SUCCESS ? handle : nullptr;
}

}  // namespace

std::optional<std::uint32_t> machineRegistryDword(const std::string& key, const std::string& value) {
  auto wideValue = toWide(value);
  LSTATUS status = ERROR_SUCCESS;
  HKEY handle = openMachineKey(key, KEY_QUERY_VALUE, status);
  if (handle == nullptr || !wideValue) {
    if (handle != nullptr) RegCloseKey(handle);
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD number = 0;
  DWORD size = sizeof number;
  const LSTATUS read =
      RegQueryValueExW(handle, wideValue->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  RegCloseKey(handle);
  if (read != ERROR_SUCCESS || type != REG_DWORD || size != sizeof number) return std::nullopt;
  return number;
}

bool machineRegistryValueExists(const std::string& key, const std::string& value) {
  auto wideValue = toWide(value);
  LSTATUS status = ERROR_SUCCESS;
  HKEY handle = openMachineKey(key, KEY_QUERY_VALUE, status);
  if (handle == nullptr) return false;
  const bool found =
      wideValue && RegQueryValueExW(handle, wideValue->c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return found;
}

Status setMachineRegistryDword(const std::string& key, const std::string& value, std::uint32_t data) {
  const DWORD number = data;
  return setMachineValue(key, value, REG_DWORD, &number, sizeof number, false);
}

Result<bool> createMachineRegistryKey(const std::string& key) {
  auto wideKey = toWide(key);
  if (!wideKey || wideKey->empty()) return Result<bool>::failure("not a registry name: " + key);
  HKEY handle = nullptr;
  DWORD disposition = 0;
  const LSTATUS made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wideKey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, &handle, &disposition);
  if (made != ERROR_SUCCESS) return Result<bool>::failure(systemError("create " + key, made));
  RegCloseKey(handle);
  return Result<bool>{disposition == REG_CREATED_NEW_KEY, {}};
}

Result<bool> removeEmptyMachineRegistryKey(const std::string& key) {
  LSTATUS status = ERROR_SUCCESS;
  HKEY handle = openMachineKey(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, status);
  if (status == ERROR_FILE_NOT_FOUND) return Result<bool>{true, {}};
  if (handle == nullptr) return Result<bool>::failure(systemError("open " + key, status));
  DWORD keys = 0;
  DWORD values = 0;
  const LSTATUS counted = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr,
                                           nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  if (counted != ERROR_SUCCESS) return Result<bool>::failure(systemError("read " + key, counted));
  if (keys != 0 || values != 0) return Result<bool>{false, {}};
  // RegDeleteKeyExW refuses a key that holds keys; the values were counted
  // just now, in a key that only administrators may change.
  const LSTATUS deleted = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, toWide(key)->c_str(), KEY_WOW64_64KEY, 0);
  if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) return Result<bool>{true, {}};
  return Result<bool>::failure(systemError("remove " + key, deleted));
}

std::vector<std::string> machineRegistrySubkeys(const std::string& key) {
  auto wideKey = toWide(key);
  if (!wideKey || wideKey->empty()) return {};
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey->c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, &handle) !=
      ERROR_SUCCESS)
    return {};
  std::vector<std::string> names;
  // A key name is at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(std::size(name));
    const LSTATUS got = RegEnumKeyExW(handle, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (got == ERROR_NO_MORE_ITEMS) break;
    if (got != ERROR_SUCCESS) continue;
    if (auto text = toUtf8(std::wstring_view(name, size)); !text.empty()) names.push_back(std::move(text));
  }
  RegCloseKey(handle);
  std::sort(names.begin(), names.end());
  return names;
}
