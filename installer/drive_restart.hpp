// Which running Google Drive clients a Drive store ends, and which one it
// starts again, from a listing of the running processes; and the restart
// itself. The plan is pure; restartDesktopClient carries it out.
//
// Only clients of this program's own session count: the user at this desktop
// is the one whose Drive settings the store has just changed. A client of
// another session belongs to another user, who may be logged on at the same
// time, and is neither ended nor started again under this desktop's user.
// The client is matched by its image name ("googledrivesync.exe" for the old
// sync client, "GoogleDriveFS.exe" for Drive for desktop), exactly and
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
inline constexpr const char* kDriveDesktopClientImage = "GoogleDriveFS.exe";

struct DriveRestart {
  std::vector<std::uint32_t> end;  // process ids, in the order listed
  std::string startAsDesktopUser;  // the path to start again; empty: none
};

DriveRestart planDriveRestart(const std::vector<Win32_Process>& processes, std::uint32_t session,
                              const std::string& image = kDriveClientImage);

// Ends the clients named `image` of this session and starts the last one
// again as the desktop user, without waiting for it. Its path is wherever
// the user's client runs from, possibly a folder the user may write: started
// with our rights it would run whatever was put there as administrator. When
// the desktop user's token cannot be had, the client stays ended rather than
// run as ours. False when a client was ended and is not running again (the
// user must start it, or sign out and in).
bool restartDesktopClient(const std::string& image);
