// What the stores, their checks and the removal need from the machine beyond
// files and commands: the thumbprints of certificates, the machine-wide
// environment variables that setx /m writes, and string values of other
// programs' machine-wide settings in the registry.
//
// Windows: CryptoAPI for the thumbprints; the registry key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment for the
// variables, and a WM_SETTINGCHANGE "Environment" broadcast after a change so
// that running programs (Explorer, and through it new consoles) pick it up.
// Registry values under HKEY_LOCAL_MACHINE are read and written in the 64-bit
// view (KEY_WOW64_64KEY): this program is 32-bit, and on 64-bit Windows its
// keys under HKLM\SOFTWARE would otherwise land in WOW6432Node, which the
// 64-bit programs that read those settings never look at. On 32-bit Windows
// the flag is ignored.
//
// POSIX (the tests' build): libcrypto for the thumbprints; the registry is a
// stand-in of files under the system drive. A variable is
// <SystemDrive>/Registry/Environment/<NAME> (the setx stand-in of
// tests/fixtures/bin writes it when called with /m); a value of a key is
// <SystemDrive>/Registry/<key, one folder per element>/<value name>, e.g.
// Registry/SOFTWARE/Google/DriveFS/TrustedRootCertsFile; a key is its folder.
// Each file holds the value's bytes, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The SHA-1 thumbprint, as 40 upper-case hex digits, of every PEM certificate
// ("-----BEGIN CERTIFICATE-----" block) in `pemText`, in order; text around
// the blocks is skipped. A block that does not decode to a certificate is an
// error.
Result<std::vector<std::string>> certificateThumbprints(std::string_view pemText);

// The platform's part of it: the SHA-1 digest (20 raw bytes) of the one
// certificate of a PEM block, from its "-----BEGIN" line to its "-----END" line.
Result<std::string> certificateSha1(std::string_view pemBlock);

// What the download's check needs to know of one certificate.
struct CertificateFacts {
  std::string sha256;  // the SHA-256 digest of its DER encoding, 32 raw bytes
  bool isCa = false;   // it has basicConstraints with CA true
};

// The platform's part of it: the facts of the one certificate of a PEM block,
// from its "-----BEGIN" line to its "-----END" line; an error when the block
// does not decode to a certificate.
Result<CertificateFacts> certificateFacts(std::string_view pemBlock);

// The machine variable's value; nothing when it is not set (or cannot be read).
std::optional<std::string> machineEnvironmentVariable(const std::string& name);

// Deletes the machine variable and announces the change; success when it was
// not set.
Status removeMachineEnvironmentVariable(const std::string& name);

// Registry values under HKEY_LOCAL_MACHINE: `key` is a path below it, its
// elements separated by backslashes ("SOFTWARE\\Google\\DriveFS").

// The string value (REG_SZ, or REG_EXPAND_SZ unexpanded); nothing when the
// key or the value is missing, is of another type, or cannot be read.
std::optional<std::string> machineRegistryString(const std::string& key, const std::string& value);

// Sets the value as REG_SZ, creating the key and its missing parents.
Status setMachineRegistryString(const std::string& key, const std::string& value, const std::string& data);

// Deletes the value, leaving its key; success when it was not there.
Status removeMachineRegistryString(const std::string& key, const std::string& value);

bool machineRegistryKeyExists(const std::string& key);

// DWORD values and keys of other programs' machine-wide policies (a key
// under HKLM\SOFTWARE\Policies that an administrator may fill as well), in
// the same 64-bit view. The stand-in keeps a DWORD as four little-endian bytes.

// The value when it is a REG_DWORD; nothing when the key or the value is
// missing, is of another type, or cannot be read.
std::optional<std::uint32_t> machineRegistryDword(const std::string& key, const std::string& value);

// Whether the value is there, of whatever type.
bool machineRegistryValueExists(const std::string& key, const std::string& value);

// Sets the value as REG_DWORD in a key that is there.
Status setMachineRegistryDword(const std::string& key, const std::string& value, std::uint32_t data);

// Makes the key, whose parent must be there; true when this call made it,
// false when it was there already (told apart by the system itself, so that
// two callers never both take it for theirs).
Result<bool> createMachineRegistryKey(const std::string& key);

// Deletes the key only when it holds neither values nor keys: true when it
// is gone (or was never there), false when it holds something and is kept.
Result<bool> removeEmptyMachineRegistryKey(const std::string& key);

// The names of the subkeys of `key`, in ordinal order (byte by byte); none
// when the key is missing or cannot be read. (The stand-in: the names of
// the key folder's folders.)
std::vector<std::string> machineRegistrySubkeys(const std::string& key);
