// The per-user companion: the per-user stores (git, Composer, the Java
// runtime in the profile, the old Drive client's profiles) of the one user it
// runs as, with no window and no server. It runs un-elevated (asInvoker on
// Windows), so nothing it does reaches further than that user's own rights,
// and it is started once for each user at their next sign-in, as that user,
// after an installation or a removal of the program.
//
// "/uninstall" (or "--uninstall") removes, "/repair" sets only the stores
// that do not trust the CA (with nothing to do it writes its log line
// alone), anything else installs from the CA files the last installation
// left in the machine's CA folder; "/log FILE"
// names the log, which is otherwise the user's own,
// <local application data>\Kestrune\ardentix-user.log. The exit code is the
// silent program's: 0 done, 1603 failed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/start_mode.hpp"
#include "base/platform.hpp"
#include "base/settings.hpp"
#include "installer/desktop_user.hpp"
#include "installer/exit_codes.hpp"
#include "installer/files.hpp"
#include "installer/install.hpp"
#include "installer/log_file.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"

int main(int argc, char** argv) {
  platformInit();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const StartOptions options = startOptions(args);
  const StartMode mode = options.mode;

  // The user's own log: a folder of the user's, made as the user. "/log" is
  // taken by its path as it is: the companion runs un-elevated, as the user,
  // so it writes only where that user may write anyway; the elevated program
  // alone judges its "/log" file (openCommandLineLog).
  std::unique_ptr<LogFile> log;
  if (options.logFile) {
    log = std::make_unique<LogFile>(*options.logFile);
  } else if (const std::string local = localAppDataOf(DesktopUser::thisAccount()); !local.empty()) {
    const std::string folder = joinPath({local, "Kestrune"});
    (void)createFolders(folder);
    log = std::make_unique<LogFile>(joinPath({folder, "ardentix-user.log"}));
  }
  static StatusRecord record;
  if (log) {
    const char* run = mode == StartMode::remove ? "removal" : mode == StartMode::repair ? "repair" : "installation";
    log->write(std::string("Ardentix ") + programVersion() + ", per-user " + run);
    record.setLogSink([l = log.get()](const std::string& line) { l->write(line); });
  }
  if (mode == StartMode::remove)
    uninstallPerUser(record);
  else if (mode == StartMode::repair)
    repairPerUser(record);
  else
    installPerUser(record);
  record.setFinish();
  const int code = runExitCode(record.snapshot());
  if (log) log->write("exit " + std::to_string(code));
  std::fflush(stdout);
  std::_Exit(code);
}
