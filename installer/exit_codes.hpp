// The exit codes of a silent run (/quiet), in the codes deployment tools
// already map: Windows Installer's. 1639 ends any run, silent or not.
#pragma once

#include <span>

struct InstallationInfo;
struct StoreCheck;

inline constexpr int kExitDone = 0;       // ERROR_SUCCESS
inline constexpr int kExitFailed = 1603;  // ERROR_INSTALL_FAILURE
inline constexpr int kExitBusy = 1618;    // ERROR_INSTALL_ALREADY_RUNNING
// The command line cannot be followed (an unknown switch, switches that
// cannot go together, a "/log" file the program may not write): refused
// before anything runs.
inline constexpr int kExitInvalidCommandLine = 1639;  // ERROR_INVALID_COMMAND_LINE
inline constexpr int kExitRestartNeeded = 3010;       // ERROR_SUCCESS_REBOOT_REQUIRED
inline constexpr int kExitCheckTrusted = 0;
inline constexpr int kExitCheckNotTrusted = 1;

// A finished installation or removal: failed when its record holds an error
// (the download, the installation, a store that could not be cleaned);
// otherwise done, or done with a restart needed when a client the run closed
// could not be started again (the user must sign out and in, or start it).
int runExitCode(const InstallationInfo& info);

// A check: trusted when no store that is on the machine lacks the CA.
int checkExitCode(std::span<const StoreCheck> checks);
