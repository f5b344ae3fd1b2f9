// What the portable core asks of the platform layer (platform/posix or
// platform/windows; CMake picks one).
#pragma once

#include <optional>
#include <string>

// Process-wide set-up at the very start of main. POSIX: a write to a closed
// pipe or socket must fail with an error, not end the process, so SIGPIPE is
// ignored.
void platformInit();

// A deployment setting given in the environment. POSIX builds read
// KESTRUNE_WEB_HOST and KESTRUNE_API_HOST so that tests can point the program
// at a stand-in service; Windows builds never do, since the elevated program
// must not take its CA source from a place an unprivileged process can write.
std::optional<std::string> settingOverride(const char* name);
