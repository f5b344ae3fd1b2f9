// The registry stand-in of the POSIX build: a key below HKEY_LOCAL_MACHINE is
// a folder under <system drive>/Registry, a value a file in it.
#pragma once

#include <string>

// The folder that stands for `key` (its elements separated by backslashes),
// or empty without a system drive or for a key that would leave the
// stand-in (an empty element, ".", "..", a slash).
std::string registryKeyFolder(const std::string& key);
