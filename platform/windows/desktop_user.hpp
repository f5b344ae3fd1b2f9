// What the Windows desktop user's layer (platform/windows/desktop_user.cpp)
// offers beyond installer/desktop_user.hpp: a run with a time limit of its
// own and a user made from the shell's token whoever its account is, so that
// tests can drive the runs and the file work as another account on a
// machine (or under Wine) where the shell runs as this program's account.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "installer/desktop_user.hpp"

// runCommandAsOtherAccount with another time limit than kCommandTimeLimit.
Result<std::string> runCommandAsOtherAccount(const DesktopUser& user, const std::string& name,
                                             const std::vector<std::string>& args, std::chrono::milliseconds timeLimit,
                                             const UserRunOptions& options = {});

// The user of the desktop shell's token as another account (kind other,
// with its tokens, name and folder), even when it is this program's own
// account; nobody when the shell or its token cannot be had. For tests.
DesktopUser desktopUserFromShellToken();
