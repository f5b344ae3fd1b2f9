// Windows platform basics: standard output in binary mode and no dialogs for
// failures nobody could answer. Settings come from the build alone: the
// program runs elevated, so nothing in the environment may redirect where it
// fetches from. Relies on the C runtime's _setmode and kernel32.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "app/platform.hpp"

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
