// What Firefox and Thunderbird share beyond their preference files: the
// enterprise policy that makes every copy of the application on the machine
// read the Windows root store (ImportEnterpriseRoots = DWORD 1 under
// HKLM\SOFTWARE\Policies\Mozilla\<application>\Certificates, the 64-bit
// view). The policy needs no installation to exist: the Microsoft Store's
// copy, other channels and a copy installed later all read it.
//
// The policy key is the administrators': one may have set the value (to 0,
// or to 1) or filled the keys with other policies. What this program made is
// told by markers in its own key (kMozillaPolicyMarkersKey), a DWORD 1 named
// by the full path of each key it made and of the value it wrote: a value is
// marked before it is written, a key once this program's call has made it.
// A removal deletes only the marked value while it is still 1, and the
// marked keys once they hold nothing; anything else stays.
#pragma once

#include "installer/store.hpp"

inline constexpr const char* kMozillaPolicyMarkersKey = "SOFTWARE\\Kestrune\\CA\\Policies";

// `application` is the policy key's name ("Firefox", "Thunderbird"); `name`
// the store's, which starts its log line.
StoreOutcome installMozillaPolicy(Run& run, const char* application, std::string_view name);
// trusted when the value is 1, whoever set it (the application trusts the
// root store then); othersInPlace when it holds anything else.
StoreState checkMozillaPolicy(const char* application);
RemoveOutcome removeMozillaPolicy(Run& run, const char* application);
