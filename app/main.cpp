// Start-up: the command line, the log, one program at a time; then either a
// silent run (/quiet: no window, no server, the outcome as the exit code) or
// the wizard: the loopback listener first (so the window's first request
// waits in the socket's queue rather than being refused), then the address on
// standard output, the server thread, the window and its loop on this, the
// first, thread.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/server.hpp"
#include "app/start_mode.hpp"
#include "base/platform.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"
#include "base/window_host.hpp"
#include "installer/exit_codes.hpp"
#include "installer/install.hpp"
#include "installer/installed_program.hpp"
#include "installer/log_file.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s%s\n", logTimestamp().c_str(), why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Ends a run whose command line cannot be followed, before anything has run:
// the reason on standard error (and for a run with a window, in a message
// box, with the help text when the switches themselves were not understood),
// in the machine's log, and exit 1639.
[[noreturn]] void refuseCommandLine(const std::string& why, bool quiet, bool withHelp = false) {
  const std::string line = why + "; exit " + std::to_string(kExitInvalidCommandLine);
  std::fprintf(stderr, "%s%s\n", logTimestamp().c_str(), line.c_str());
  std::fflush(stderr);
  if (std::unique_ptr<LogFile> machine = openMachineLog(programDataFolder())) machine->write(line);
  if (!quiet) showText("Kestrune CA", line + "\n" + (withHelp ? "\n" + helpText() : std::string()));
  std::_Exit(kExitInvalidCommandLine);  // POSIX keeps the low eight bits of it
}

const char* modeName(StartMode mode) {
  switch (mode) {
    case StartMode::remove: return "removal";
    case StartMode::check: return "check";
    case StartMode::repair: return "repair";
    case StartMode::install: break;
  }
  return "installation";
}

// The silent run of `mode`, logged through `record`; its exit code.
int runQuietly(StartMode mode, StatusRecord& record, LogFile* log) {
  switch (mode) {
    case StartMode::install: install(record); break;
    case StartMode::remove: uninstall(record); break;
    case StartMode::repair: repair(record); break;
    case StartMode::check: {
      const std::vector<StoreCheck> checks = checkMachine();
      for (const StoreCheck& check : checks) record.message(checkLine(check.name, check.state));
      const int code = checkExitCode(checks);
      const std::string outcome = std::string("outcome: ") + (code == kExitCheckTrusted ? "trusted" : "not trusted");
      if (log != nullptr) log->write(outcome);
      std::printf("%s\n", outcome.c_str());
      return code;
    }
  }
  record.setFinish();
  return runExitCode(record.snapshot());
}

}  // namespace

int main(int argc, char** argv) {
  platformInit();
  // Before anything else can take time: from here on the running file cannot
  // be renamed or replaced, and the installation copies what this holds. A
  // failure is reported by the installation that needs the file.
  (void)holdRunningImage();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const StartOptions options = startOptions(args);
  if (!options.refusal.empty())
    refuseCommandLine("the command line is refused: " + options.refusal, options.quiet, true);
  if (options.help) {
    showText("Kestrune CA", helpText());
    std::_Exit(kExitDone);
  }

  // The log, and the lock beside it: both in ProgramData\Kestrune\logs,
  // secured before anything is written there; or the file "/log" names,
  // opened once and judged through its handle (openCommandLineLog).
  std::unique_ptr<LogFile> log;
  if (options.logFile) {
    CommandLineLog named = openCommandLineLog(*options.logFile);
    if (!named.log) refuseCommandLine(named.refusal, options.quiet);
    log = std::move(named.log);
  } else {
    log = openMachineLog(programDataFolder());
  }
  bool busy = false;
  const std::shared_ptr<void> instance =
      acquireInstanceLock(joinPath({programDataFolder(), "Kestrune", "logs", "ardentix.lock"}), busy);
  const std::string start = std::string("Ardentix ") + programVersion() + ", " + modeName(options.mode) +
                            (options.quiet ? ", quiet" : ", wizard");
  if (busy) {
    std::fprintf(stderr, "another run of the program is in progress\n");
    std::fflush(stderr);
    if (log) log->write(start + ": another run of the program is in progress; exit " + std::to_string(kExitBusy));
    if (!options.quiet) showRunningInstance();
    std::_Exit(kExitBusy);
  }
  if (log) log->write(start);
  if (!instance && log) log->write("the one-run lock could not be had: this run is not guarded against another");

  // Made before the first request can be served and never destroyed: the
  // process ends with _Exit while request threads may still use it.
  // A silent run prints each line as it comes and its outcome; the wizard's
  // output keeps the record's debug form.
  static StatusRecord statusRecord(stdout, options.quiet ? StatusOutput::lines : StatusOutput::record);
  if (log) statusRecord.setLogSink([l = log.get()](const std::string& line) { l->write(line); });

  if (options.quiet) {
    const int code = runQuietly(options.mode, statusRecord, log.get());
    if (log) log->write("exit " + std::to_string(code));
    std::fflush(stdout);
    std::_Exit(code);  // POSIX keeps the low eight bits of it
  }

  // Choosing the host may open the display; do it before any thread starts.
  std::unique_ptr<WindowHost> host = newWindowHost();

  auto listener = openListener();
  if (!listener) fail(listener.error);
  const std::string entryUrl =
      "http://" + listenerAddress(*listener.value) + "/index.html" + std::string(entryFragment(options.mode));
  std::fputs((entryUrl + "\n").c_str(), stdout);  // ignored when no output is attached
  std::fflush(stdout);

  static AppContext context{{*host, statusRecord}};
  if (!startDetached([l = std::move(listener.value)]() mutable { serverTask(std::move(l), context); }))
    fail("cannot start the server's thread");

  WindowSettings settings{"Kestrune", entryUrl, 600, 600, false, false};
  if (!host->create(settings)) fail("cannot create the window");
  host->run();

  // The loop has ended. Request threads and a running installation may still be
  // busy, so leave at once without running static destructors under them; the
  // listener closes with the process.
  serverStopping();
  if (log) log->write("window closed");
  std::fflush(stdout);
  std::_Exit(0);
}
