// Which running Google Drive clients the Drive step ends, and which one it
// starts again, from a listing of the running processes. Pure: the step
// (installer/google_drive.cpp) does the ending and the starting.
//
// Only clients of this program's own session count: the user at this desktop
// is the one whose Drive profiles the step has just changed. A client of
// another session belongs to another user, who may be logged on at the same
// time, and is neither ended nor started again under this desktop's user.
// The client is matched by its image name "googledrivesync.exe", exactly and
// case-sensitively. Every matching client is ended; the one listed last is
// started again from its path, with the desktop user's rights
// (startAsDesktopUser), never with this program's. A client whose path the
// system does not give is ended and not started again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/processes.hpp"

inline constexpr const char* kDriveClientImage = "googledrivesync.exe";

struct DriveRestart {
  std::vector<std::uint32_t> end;  // process ids, in the order listed
  std::string startAsDesktopUser;  // the path to start again; empty: none
};

DriveRestart planDriveRestart(const std::vector<Win32_Process>& processes, std::uint32_t session);
