// Running other programs and testing paths; every outside tool the program
// drives goes through runCommand.
//
// runCommand(name, args): a name without a drive colon, backslash or slash is
// looked up on PATH (on Windows with the PATHEXT extensions too); a name with a
// path is used as it is. The program runs with no visible window, standard input
// on the null device, and standard output and standard error on one pipe, which
// is read to its end. The result's value is everything it printed, in order;
// its error is empty when it started and exited with code 0, otherwise it says
// why (not found, not started, exit code, time limit). A non-zero exit keeps
// all the output. Runs are bounded by kCommandTimeLimit: a program still
// running then is ended and the call returns an error.
//
// exists(path): the path can be queried (file or folder, links followed).
//
// systemProgram(name): where one of Windows' own tools (certutil, setx,
// tasklist, taskkill, cmd) is run from. The program runs elevated, and its
// PATH ends with folders of the user's own choosing: a tool looked up there
// could be any program a standard user put in one of them.
//
// POSIX: posix_spawn. Windows: CreateProcessW with the command line of
// windowsCommandLine (installer/command_line.hpp).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "installer/tool_folders.hpp"

// Generous: an import into a large Java trust store or a slow certutil takes
// seconds; a tool waiting for ever must not hold the installation for ever.
inline constexpr std::chrono::seconds kCommandTimeLimit{120};

Result<std::string> runCommand(const std::string& name, const std::vector<std::string>& args);

// The same with another time limit; for tests of the bound.
Result<std::string> runCommand(const std::string& name, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeLimit);

// What a run of a user's tool may be asked for beyond its name and arguments.
struct UserRunOptions {
  // "NAME=value" entries set in the program's environment over any of the
  // same name (Composer's COLUMNS and LINES, which spare it the terminal
  // probes it would otherwise start).
  std::vector<std::string> environment;
  // The lookup alone: nothing is started, and the result's value is the
  // program that would run (an error when there is none), so that whether a
  // tool is there costs no start of it.
  bool lookUpOnly = false;
};

// `environment` ("NAME=value" entries) with each entry of `extra` in place of
// those of its name, or added; names compared ignoring letter case when
// `ignoreCase` (Windows). Entries without a name ("=C:=C:\") stay.
std::vector<std::string> withVariables(std::vector<std::string> environment, const std::vector<std::string>& extra,
                                       bool ignoreCase);

// runCommand for a user's own tool (installer/tool_folders.hpp), as this
// process: the program is looked up only in folders checkToolFolder accepts
// for `policy.userSid`, and a name with a path runs only when its folder is
// accepted; each folder passed over where the program stands is told to
// `policy.skipped`.
Result<std::string> runUserCommand(const std::string& name, const std::vector<std::string>& args,
                                   const ToolFolderPolicy& policy, const UserRunOptions& options = {});

bool exists(const std::string& path);

// Where runCommand would find `name`, by the same lookup (PATH, and PATHEXT on
// Windows), without running anything; empty when nothing is found. A name
// with a path is returned as it is when it names a program file.
std::string findProgram(const std::string& name);

// Windows: the tool's full path in the system folder (GetSystemDirectoryW),
// "<system folder>\\<name>.exe", never a PATH lookup. POSIX: the bare name,
// which runCommand looks up on PATH (the tests' stand-ins).
std::string systemProgram(const std::string& name);

// The same for a tool that exists in the 64-bit system folder alone (wsl.exe):
// a 32-bit program on 64-bit Windows, whose System32 is SysWOW64, reaches it
// as "<Windows folder>\\Sysnative\\<name>.exe"; any other program as
// systemProgram does. POSIX: the bare name, as systemProgram.
std::string nativeSystemProgram(const std::string& name);
