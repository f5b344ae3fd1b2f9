// What the removal and the checks need from the machine beyond files and
// commands: the thumbprints of certificates, and the machine-wide environment
// variables that setx /m writes.
//
// Windows: CryptoAPI for the thumbprints; the registry key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment for the
// variables, and a WM_SETTINGCHANGE "Environment" broadcast after a change so
// that running programs (Explorer, and through it new consoles) pick it up.
//
// POSIX (the tests' build): libcrypto for the thumbprints; the variables are
// files of a registry stand-in under the system drive,
// <SystemDrive>/Registry/Environment/<NAME>, holding the value's bytes (the
// setx stand-in of tests/fixtures/bin writes them when called with /m).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

// The SHA-1 thumbprint, as 40 upper-case hex digits, of every PEM certificate
// ("-----BEGIN CERTIFICATE-----" block) in `pemText`, in order; text around
// the blocks is skipped. A block that does not decode to a certificate is an
// error.
Result<std::vector<std::string>> certificateThumbprints(std::string_view pemText);

// The platform's part of it: the SHA-1 digest (20 raw bytes) of the one
// certificate of a PEM block, from its "-----BEGIN" line to its "-----END" line.
Result<std::string> certificateSha1(std::string_view pemBlock);

// The machine variable's value; nothing when it is not set (or cannot be read).
std::optional<std::string> machineEnvironmentVariable(const std::string& name);

// Deletes the machine variable and announces the change; success when it was
// not set.
Status removeMachineEnvironmentVariable(const std::string& name);
