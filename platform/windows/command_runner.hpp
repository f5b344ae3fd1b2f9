// The parts of the Windows command runner (platform/windows/command.cpp)
// that every way of starting a command shares: what to start for a program
// name, and the run itself (the output pipe, the job, the reading against
// the time limit and the result). runCommand starts with CreateProcessW; the
// desktop user's runs (platform/windows/desktop_user.cpp) start with another
// account's token. Shared by the Windows platform files only.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "installer/tool_folders.hpp"
#include "platform/windows/handle.hpp"

// What the process-creation functions are given for one command.
struct CommandStart {
  std::string program;       // the file found for the name, for messages
  std::wstring application;  // the module to run: the program, or cmd.exe for a batch file
  std::wstring line;         // the whole command line
};

// The program of `name` looked up on `path` and `pathext` (a name with a
// path is used as it is), and the command line with `args`; a batch file
// runs through the system folder's cmd.exe. A user's tool (`policy` given)
// is looked up only in folders the policy accepts, and a name with a path
// must lie in one. Fails when nothing is found or an argument cannot be
// passed on.
Result<CommandStart> commandStart(const std::string& name, const std::vector<std::string>& args,
                                  const std::string& path, const std::string& pathext,
                                  const ToolFolderPolicy* policy = nullptr);

// The output pipe of a run: a named pipe (anonymous ones cannot be read
// with a time limit) whose read end, overlapped, is this process's and whose
// write end, inheritable, is the child's. Its name is "\\.\pipe\ardentix-run-"
// and `nextName()`'s part; the pipe is made as the first and only instance
// of its name, with a DACL for SYSTEM, Administrators and this process's
// user alone, so nobody else can have made it first or connect to it. A
// name someone already holds is given up for the next (a few tries).
// `nextName` is randomPipeNamePart but for tests.
Status makeOutputPipe(Handle& readEnd, Handle& writeEnd, const std::function<std::wstring()>& nextName);

// 32 hexadecimal digits from the system's random number generator
// (RtlGenRandom); empty when it fails.
std::wstring randomPipeNamePart();

// Starts the process of a run, suspended, with `input` as its standard
// input and `output` as its standard output and error (both inheritable);
// sets `info` and returns ok, or why it could not start.
using ProcessStarter = std::function<Status(HANDLE input, HANDLE output, PROCESS_INFORMATION& info)>;

// One run to its end: `start` is called once with the handles of the run;
// the process then joins a job, runs, and is read and waited for until
// `deadline`, which lies `timeLimit` after the run was asked for. The result
// is runCommand's (installer/command.hpp), with `name` in its messages.
Result<std::string> runStarted(const std::string& name, std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds timeLimit, const ProcessStarter& start);

// The entries ("NAME=value") of an environment block: UTF-16 text, each
// entry ended by a null and the block by another.
std::vector<std::string> environmentEntries(const wchar_t* block);

// The block of `entries`, for CREATE_UNICODE_ENVIRONMENT; nothing when an
// entry is no UTF-8 text.
std::optional<std::wstring> environmentBlock(const std::vector<std::string>& entries);
