// Windows side of installer/java_keystore.hpp: SHA-1 through advapi32's
// CryptoAPI (advapi32 is imported already and one of the Known DLLs), the
// store file through the wide-character file API.
//
// PKCS12 is not read here: the program carries no PKCS12 parser of its own
// on Windows, and CryptoAPI's PFX import neither reports Java's
// trusted-certificate attribute nor reads every protection Java writes, so it
// could list entries otherwise than keytool does. keytool reads those stores,
// as it always did.
#include <windows.h>

// After windows.h, whose types it uses.
#include <wincrypt.h>

#include "installer/java_keystore.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/text.hpp"

Result<std::vector<KeystoreEntry>> readPkcs12(std::string_view, std::string_view) {
  return Result<std::vector<KeystoreEntry>>::failure("a PKCS12 store, which keytool reads on Windows");
}

std::string sha1Digest(std::string_view bytes) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) return {};
  std::string out;
  HCRYPTHASH hash = 0;
  if (CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
    const bool hashed = bytes.size() <= MAXDWORD && CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()),
                                                                  static_cast<DWORD>(bytes.size()), 0);
    BYTE digest[20];
    DWORD size = sizeof digest;
    if (hashed && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0))
      out.assign(reinterpret_cast<const char*>(digest), size);
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return out;
}

Result<std::string> readKeystoreFile(const std::string& path) {
  using R = Result<std::string>;
  auto wide = toWide(path);
  if (!wide || wide->empty()) return R::failure("not a UTF-8 path without NUL: " + path);
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return R::failure(systemError("open " + path, GetLastError()));
  // A pipe or a device in the store's place is refused, not waited on.
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size))
    return R::failure(path + ": not a regular file");
  if (static_cast<unsigned long long>(size.QuadPart) > kKeystoreFileLimit)
    return R::failure(path + ": larger than a trust store");
  std::string out;
  if (const DWORD err = readToEnd(file.get(), out, kKeystoreFileLimit); err != ERROR_SUCCESS)
    return R::failure(systemError("read " + path, err));
  if (out.size() > kKeystoreFileLimit) return R::failure(path + ": larger than a trust store");
  return R{std::move(out), {}};
}
