// The token of the shell on this session's desktop, the one way the Windows
// platform files learn who sits at the desktop (platform/windows/processes
// starts programs with it, platform/windows/desktop_user takes the user from
// it). Shared by the Windows platform files only.
#pragma once

#include <windows.h>

#include "base/result.hpp"
#include "platform/windows/handle.hpp"

// `token` set to the token of the process of GetShellWindow, opened for
// `access`, when that process is of this session; else why not ("no desktop
// shell", another session, or the system's error).
Status openDesktopShellToken(DWORD access, Handle& token);
