// What the command line asks of the program: which screen the window opens
// on (the installation wizard, the removal screen, the status screen, or the
// status screen with a repair running), or the same four runs with no window
// at all (/quiet), and where a run's log goes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class StartMode { install, remove, check, repair };

struct StartOptions {
  StartMode mode = StartMode::install;
  bool quiet = false;                  // no window, no server: the run's outcome is the exit code
  bool help = false;                   // show the switches and the exit codes, and end
  std::optional<std::string> logFile;  // "/log FILE": the run's log goes there
  // Why the command line means nothing to the program (an unknown switch, a
  // stray word, two screens at once, /log without its file); empty when every
  // argument was understood. The program then runs nothing.
  std::string refusal;
};

// Switches begin with "/" or "--" and are ASCII words in any letter case, as
// Windows switches go: "uninstall" asks for the removal, "check" for the
// status, "repair" for a repair (the CA downloaded again, and put back only
// where it is missing or stale), "quiet" for no window, "?" or "help" for the help text, and "log"
// takes the argument after it as the log file. A start without switches opens
// the wizard. Anything else is refused rather than ignored: a mistyped
// "--uninstal --quiet" would otherwise run a silent installation and report
// success for what nobody asked. A switch given twice is taken once; two
// screens at once, or a second /log, is refused.
StartOptions startOptions(std::span<const std::string_view> args);

// The mode alone (startOptions(args).mode).
StartMode startMode(std::span<const std::string_view> args);

// What follows "index.html" in the window's address: nothing for the wizard,
// so that a plain start opens (and prints) the address it always has;
// "#remove", "#check" or "#repair" otherwise, which the pages read.
std::string_view entryFragment(StartMode mode);

// The help text: the switches and the exit codes.
std::string helpText();
