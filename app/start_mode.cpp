#include "app/start_mode.hpp"

#include "base/text.hpp"
#include "installer/exit_codes.hpp"

namespace {

bool isSwitch(std::string_view arg, std::string_view word) {
  if (arg.starts_with("--")) return equalsIgnoringAsciiCase(arg.substr(2), word);
  if (arg.starts_with("/")) return equalsIgnoringAsciiCase(arg.substr(1), word);
  return false;
}

}  // namespace

StartOptions startOptions(std::span<const std::string_view> args) {
  StartOptions options;
  std::optional<StartMode> chosen;
  const auto refuse = [&options](std::string why) {
    if (options.refusal.empty()) options.refusal = std::move(why);
  };
  const auto choose = [&](StartMode mode, std::string_view arg) {
    if (chosen && *chosen != mode) refuse("two screens at once: " + std::string(arg) + " with another");
    chosen = mode;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (isSwitch(arg, "uninstall")) {
      choose(StartMode::remove, arg);
    } else if (isSwitch(arg, "check")) {
      choose(StartMode::check, arg);
    } else if (isSwitch(arg, "repair")) {
      choose(StartMode::repair, arg);
    } else if (isSwitch(arg, "quiet")) {
      options.quiet = true;
    } else if (isSwitch(arg, "?") || isSwitch(arg, "help")) {
      options.help = true;
    } else if (isSwitch(arg, "log")) {
      if (i + 1 >= args.size())
        refuse(std::string(arg) + " needs the log file's path after it");
      else if (options.logFile)
        refuse(std::string(arg) + " is given twice");
      else
        options.logFile = std::string(args[++i]);
    } else if (arg.starts_with("/") || arg.starts_with("-")) {
      refuse("unknown switch: " + std::string(arg));
    } else {
      refuse("unexpected argument: " + std::string(arg));
    }
  }
  options.mode = chosen.value_or(StartMode::install);
  return options;
}

StartMode startMode(std::span<const std::string_view> args) { return startOptions(args).mode; }

std::string_view entryFragment(StartMode mode) {
  switch (mode) {
    case StartMode::remove: return "#remove";
    case StartMode::check: return "#check";
    case StartMode::repair: return "#repair";
    case StartMode::install: break;
  }
  return "";
}

std::string helpText() {
  const auto code = [](int c) { return std::to_string(c); };
  return "Kestrune CA installer\n"
         "\n"
         "Ardentix.exe                 install, in the wizard\n"
         "Ardentix.exe /uninstall      remove, on the removal screen\n"
         "Ardentix.exe /check          check, on the status screen\n"
         "Ardentix.exe /repair         repair: the CA downloaded again and put back where it is missing\n"
         "                             or stale, on the status screen\n"
         "/quiet                       with any of the above: no window; the exit code says the outcome\n"
         "/log FILE                    write the run's log to FILE instead of\n"
         "                             ProgramData\\Kestrune\\logs\\ardentix.log\n"
         "/? or /help                  this text\n"
         "\n"
         "Every switch may also begin with -- (--quiet) and be written in any letter case (/QUIET).\n"
         "Anything else on the command line is refused, and nothing runs.\n"
         "\n"
         "Exit codes of /quiet:\n" +
         code(kExitDone) + "     done\n" + code(kExitFailed) +
         "  failed (the download, the installation, or a store that could not be cleaned)\n" + code(kExitBusy) +
         "  another run of the program is in progress\n" + code(kExitInvalidCommandLine) +
         "  the command line was refused (an unknown switch, switches that cannot go together, or a /log FILE\n"
         "        the program may not write to)\n" +
         code(kExitRestartNeeded) +
         "  done; a client that was closed could not be started again: sign out and in\n"
         "/repair /quiet: the codes of the installation\n"
         "/check /quiet: " +
         code(kExitCheckTrusted) + " when every store on this machine trusts the CA, " + code(kExitCheckNotTrusted) +
         " when some store does not\n";
}
