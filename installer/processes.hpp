// Running processes: the query the Google Drive step makes, forced
// termination, and starting a program without waiting for it.
//
// Windows: a WMI query of Win32_Process (Name, ExecutablePath, ProcessID,
// SessionId), TerminateProcess, CreateProcessW; the desktop user's start takes
// the token of the shell of this program's session (GetShellWindow) and hands
// it to CreateProcessWithTokenW. POSIX: /proc (the image name is the
// executable's file name; the "session" is the real user id, as the processes
// of the one user at the desktop), SIGKILL, posix_spawn in a new session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

// A session that no process is in: what a process's session reads as when
// it cannot be told.
inline constexpr std::uint32_t kUnknownSession = 0xFFFFFFFF;

struct Win32_Process {
  std::string Name;            // image name, e.g. "googledrivesync.exe"
  std::string ExecutablePath;  // full path; empty when the system gives none
  std::uint32_t ProcessID = 0;
  std::uint32_t SessionId = kUnknownSession;  // POSIX: the real user id
};

// Every running process, in the order the system lists them; empty when the
// query fails.
std::vector<Win32_Process> queryProcesses();

Status terminateProcess(std::uint32_t processId);

// The session this program runs in (Windows: ProcessIdToSessionId of this
// process; POSIX: the real user id); kUnknownSession when it cannot be told.
std::uint32_t ownSession();

// Starts `path` with no arguments, detached from this program (no window, no
// inherited handles, standard streams on the null device), and returns at
// once without waiting for it. The program gets this program's own rights,
// which on Windows are an administrator's: never for a path that a standard
// user could have written.
Status startProgram(const std::string& path);

// Starts `path` detached, as startProgram does, but with the rights of the
// user at this session's desktop instead of ours. Windows: the token of the
// shell that owns this session's desktop (the process of GetShellWindow),
// duplicated as a primary token for CreateProcessWithTokenW; the program runs
// un-elevated, as if the user had started it. With no shell, or a shell whose
// token cannot be had, nothing is started and the call fails: there is no
// fallback to our own token. POSIX: startProgram, since the program already
// runs as the user at the desktop. `args` follow the path on the command line
// (Windows: quoted as the C runtime parses them).
Status startAsDesktopUser(const std::string& path, const std::vector<std::string>& args = {});

// Opens `url` in the default browser of the user at this session's desktop,
// with that user's rights and never through a shell of ours: an elevated
// shell would look the browser up in the user's own file associations
// (HKCU\Software\Classes, which the user may change) and start it as
// administrator. Windows: explorer.exe of the Windows folder (systemFolders)
// with the URL as its one argument, through startAsDesktopUser, so the user's
// own shell opens it; with no desktop user's token nothing is started. POSIX:
// the stand-in "cmd /c start URL" found on PATH, through startAsDesktopUser.
Status openAsDesktopUser(const std::string& url);
