#include "installer/drive_restart.hpp"

DriveRestart planDriveRestart(const std::vector<Win32_Process>& processes, std::uint32_t session) {
  DriveRestart plan;
  // A session that cannot be told is nobody's: it never matches.
  if (session == kUnknownSession) return plan;
  for (const Win32_Process& p : processes) {
    if (p.Name != kDriveClientImage || p.SessionId != session) continue;
    plan.end.push_back(p.ProcessID);
    plan.startAsDesktopUser = p.ExecutablePath;  // the last one listed wins
  }
  return plan;
}
