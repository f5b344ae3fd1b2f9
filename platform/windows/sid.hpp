// Accounts as SIDs in their text form ("S-1-5-32-544"), for logs and for
// comparing an owner with this process's account.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// The text form of `sid`; nothing when it cannot be converted.
std::optional<std::string> sidString(PSID sid);

// The account this process runs as, in text form; empty when its token
// cannot be read.
std::string processUserSid();
