// Running processes: the query the Google Drive step makes, forced
// termination, and starting a program without waiting for it.
//
// Windows: a WMI query of Win32_Process (Name, ExecutablePath, ProcessID),
// TerminateProcess, CreateProcessW. POSIX: /proc (the image name is the
// executable's file name), SIGKILL, posix_spawn in a new session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/result.hpp"

struct Win32_Process {
  std::string Name;            // image name, e.g. "googledrivesync.exe"
  std::string ExecutablePath;  // full path; empty when the system gives none
  std::uint32_t ProcessID = 0;
};

// Every running process, in the order the system lists them; empty when the
// query fails.
std::vector<Win32_Process> queryProcesses();

Status terminateProcess(std::uint32_t processId);

// Starts `path` with no arguments, detached from this program (no window, no
// inherited handles, standard streams on the null device), and returns at
// once without waiting for it.
Status startProgram(const std::string& path);
