#include "installer/drive_restart.hpp"

DriveRestart planDriveRestart(const std::vector<Win32_Process>& processes, std::uint32_t session,
                              const std::string& image) {
  DriveRestart plan;
  // A session that cannot be told is nobody's: it never matches.
  if (session == kUnknownSession) return plan;
  for (const Win32_Process& p : processes) {
    if (p.Name != image || p.SessionId != session) continue;
    plan.end.push_back(p.ProcessID);
    plan.startAsDesktopUser = p.ExecutablePath;  // the last one listed wins
  }
  return plan;
}

bool restartDesktopClient(const std::string& image) {
  const DriveRestart plan = planDriveRestart(queryProcesses(), ownSession(), image);
  for (std::uint32_t id : plan.end) (void)terminateProcess(id);
  if (plan.end.empty()) return true;
  return !plan.startAsDesktopUser.empty() && startAsDesktopUser(plan.startAsDesktopUser);
}
