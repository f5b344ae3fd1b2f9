// The POSIX stand-in's other account: what a child needs to become it, and
// the command runner's start of a program as it (platform/posix/command.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "installer/command.hpp"
#include "installer/tool_folders.hpp"

struct PosixAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // its supplementary groups, as its sign-in would give them
  std::string name;
  std::string home;
};

// The environment a program of the account gets: what a sign-in gives it
// (HOME, USER, LOGNAME, SHELL from its account, LOCALAPPDATA in its home),
// and of this process's only what names the machine rather than a user
// (PATH, SystemDrive, SystemRoot, the locale and time zone, and the tests'
// STANDIN_DIR and GIT_CONFIG_NOSYSTEM). Nothing of this process's own
// per-user settings (its HOME, COMPOSER_HOME, XDG_* folders) reaches it.
std::vector<std::string> accountEnvironment(const PosixAccount& account);

// The stand-in's local application data folder of an account: its home's
// AppData/Local, as a Windows profile lays it out.
std::string accountLocalAppData(const PosixAccount& account);

// Forks a child that becomes `account` (groups, gid, uid: all three, checked,
// or it ends with status 126 before anything runs) and execs `program` with
// `argv` and `envp` in the account's home. Standard input is `in`, output and
// error are `out` (descriptors of this process, duplicated in the child).
// `newSession`: a session of its own (a program left running); else a process
// group of its own (a command whose group a time-out ends). Between fork and
// exec the child makes only async-signal-safe calls: every other thread of
// this process may hold a lock. The pid, or -1 with errno.
pid_t forkAsAccount(const PosixAccount& account, const std::string& program, char* const* argv, char* const* envp,
                    int in, int out, bool newSession);

// runCommand as `account`: the same lookup on PATH (the account's
// environment has this process's PATH), limits and result; the account's
// own tool, so only folders `policy` accepts are searched (and a program
// named with its path must lie in one); `options` as runUserCommand's.
Result<std::string> runCommandAsAccount(const PosixAccount& account, const std::string& name,
                                        const std::vector<std::string>& args, std::chrono::milliseconds timeLimit,
                                        const ToolFolderPolicy& policy, const UserRunOptions& options = {});

// The stand-in's SID form of a uid (installer/tool_folders.hpp): root is
// Administrators, any other uid "uid N", as posixStandInRights names owners.
std::string posixUserSid(uid_t uid);
