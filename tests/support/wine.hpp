// Running the Windows builds under Wine for the tests: a private Wine prefix
// under build/, Linux paths in the form Wine shows them (Z:\...), the x64
// twin's programs and fixtures, a launcher for environments that Wine would
// otherwise override, and a virtual X display for tests with a window.
// Header-only: it needs WINDOWS_X64_DIR and SOURCE_DIR, which wine_tests
// defines, and uses support/program.hpp's Process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/program.hpp"

#if !defined(WINDOWS_X64_DIR) || !defined(SOURCE_DIR)
#error "support/wine.hpp needs WINDOWS_X64_DIR and SOURCE_DIR"
#endif

namespace testing_wine {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

inline const std::string kWine = "/usr/lib/wine/wine64";
inline const std::string kWineServer = "/usr/lib/wine/wineserver";

inline fs::path x64Dir() { return WINDOWS_X64_DIR; }
inline fs::path fixturesDir() { return x64Dir() / "fixtures"; }
inline fs::path standinDir() { return fixturesDir() / "standin"; }
inline fs::path program() { return x64Dir() / "Ardentix.exe"; }
inline fs::path prefix() { return fs::path(SOURCE_DIR) / "build" / "wine" / "prefix"; }

// The first of `files` that is missing (Wine itself first), or nothing; a
// test skips itself with this text.
inline std::optional<std::string> missing(const std::vector<fs::path>& files) {
  if (!fs::exists(kWine)) return kWine + " is missing (install wine64)";
  for (const auto& f : files)
    if (!fs::exists(f)) return f.string() + " is missing (build the windows-x64 preset)";
  return std::nullopt;
}

#define WINE_SKIP_UNLESS(...)                                                    \
  do {                                                                           \
    if (auto why = ::testing_wine::missing({__VA_ARGS__})) GTEST_SKIP() << *why; \
  } while (0)

// A Linux path as Wine's programs see it: through drive Z:, which maps "/".
inline std::string windowsPath(const fs::path& linux) {
  std::string out = "Z:";
  for (char c : fs::absolute(linux).lexically_normal().string()) out += c == '/' ? '\\' : c;
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

// Windows' own tools that the program runs from the system folder, and so
// the stand-ins that take their place in the prefix's system32.
inline const std::vector<std::string> kSystemTools{"certutil", "setx", "tasklist", "taskkill", "cmd"};

inline fs::path systemFolder() { return prefix() / "drive_c" / "windows" / "system32"; }
inline fs::path windowsFolder() { return prefix() / "drive_c" / "windows"; }

// Programs of the Windows folder that the program starts, whose stand-ins
// take their place there: explorer.exe, which opens the sign-up page as the
// desktop's user. Wine's desktop runs its own from system32, left as it is.
inline const std::vector<std::string> kWindowsFolderTools{"explorer"};
// Where Wine's own tool of each name is kept; a stand-in run without
// STANDIN_DIR hands its command line over to it (fixtures/win/standin.cpp).
inline fs::path wineToolsFolder() { return prefix() / "drive_c" / "windows" / "wine-tools"; }

inline bool sameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::exists(a, ec) || !fs::exists(b, ec) || fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(y));
}

// The environment for wine itself: the private prefix, no debug chatter, no
// display unless one is given. Wine runs its built-in tool for a name it has
// one of, whatever file lies in the system folder, unless told to run the
// file there ("native") first: so the stand-ins of kSystemTools that
// ensurePrefix puts there run. Every program of the run inherits the setting.
inline Env wineEnv(const std::optional<std::string>& display = std::nullopt) {
  std::string overrides;
  for (const std::string& tool : kSystemTools) overrides += (overrides.empty() ? "" : ",") + tool + ".exe";
  for (const std::string& tool : kWindowsFolderTools) overrides += "," + tool + ".exe";
  return {{"WINEPREFIX", prefix().string()},
          // ARDENTIX_WINEDEBUG turns Wine's traces on for a run (e.g. "+winsock").
          {"WINEDEBUG", std::getenv("ARDENTIX_WINEDEBUG") ? std::getenv("ARDENTIX_WINEDEBUG") : "-all"},
          {"WINEDLLOVERRIDES", overrides + "=n,b"},
          {"DISPLAY", display}};
}

// Puts the stand-ins of kSystemTools into the prefix's system folder, where
// the program takes those tools from, once Wine's own file of each name has
// been set aside. A file is replaced by a rename, never rewritten in place: a
// Wine program may be running it. Skipped while the stand-ins are not built;
// the tests that need them skip themselves then.
inline void placeStandInTools() {
  if (!fs::exists(standinDir() / "certutil.exe")) return;
  fs::create_directories(wineToolsFolder());
  auto place = [](const fs::path& folder, const std::string& tool) {
    const fs::path placed = folder / (tool + ".exe");
    const fs::path standIn = standinDir() / (tool + ".exe");
    const fs::path kept = wineToolsFolder() / (tool + ".exe");
    if (!fs::exists(standIn)) return;
    if (!fs::exists(kept) && fs::exists(placed) && !sameBytes(placed, standIn)) fs::copy_file(placed, kept);
    if (sameBytes(placed, standIn)) return;
    const fs::path next = folder / (tool + ".exe.next");
    fs::copy_file(standIn, next, fs::copy_options::overwrite_existing);
    fs::rename(next, placed);
  };
  for (const std::string& tool : kSystemTools) place(systemFolder(), tool);
  for (const std::string& tool : kWindowsFolderTools) place(windowsFolder(), tool);
}

// Creates the prefix once (about ten seconds); later runs reuse it. A lock
// file keeps test processes started side by side from creating it together.
// Every call also puts the stand-ins of Windows' own tools in place.
inline void ensurePrefix() {
  fs::create_directories(prefix().parent_path());
  int lock = ::open((prefix().parent_path() / "prefix.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) throw std::runtime_error("cannot open the Wine prefix lock");
  ::flock(lock, LOCK_EX);
  if (!fs::exists(prefix() / "system.reg")) {
    Env env = wineEnv();
    // No offers to download Mono or Gecko while the prefix is made.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    testing_program::Process boot(kWine, {"wineboot", "-i"}, env);
    boot.wait(std::chrono::seconds(180));
    testing_program::Process settle(kWineServer, {"-w"}, env);
    settle.wait(std::chrono::seconds(60));
  }
  // A crash shows Wine's crash dialog, and the crashed program waits for a
  // click, whenever the prefix's desktop has a display (its server may be
  // left from a run with one); without the dialog the report goes to the
  // program's error output at once, display or not.
  std::ifstream user(prefix() / "user.reg");
  std::string registry{std::istreambuf_iterator<char>(user), std::istreambuf_iterator<char>()};
  if (registry.find("\"ShowCrashDialog\"=dword:00000000") == std::string::npos) {
    testing_program::Process set(
        kWine,
        {"reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"},
        wineEnv());
    set.wait(std::chrono::seconds(60));
    testing_program::Process settle(kWineServer, {"-w"}, wineEnv());  // the registry reaches user.reg
    settle.wait(std::chrono::seconds(60));
  }
  placeStandInTools();
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

// Waits until no Wine server runs for the prefix (it lingers a few seconds
// after its last program). Needed before a run on a display: the server's
// desktop takes the display of the program that started it, so a server
// left by runs without a display (or with another one) has no window to give.
inline void waitForIdleServer() {
  testing_program::Process wait(kWineServer, {"-w"}, wineEnv());
  // Bounded, and generous: on a loaded machine the last test's programs can
  // take a while to go, and a server still there keeps the desktop of a
  // display that is gone.
  if (!wait.wait(std::chrono::seconds(120)))
    std::fprintf(stderr, "[ wine ] the Wine server of an earlier test is still running\n");
}

// A file of its own for one launch's exit code, gone with the object.
class ExitCodeFile {
 public:
  ExitCodeFile() {
    std::string name = (fs::temp_directory_path() / "ardentix-exit-XXXXXX").string();
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot make a file for an exit code");
    ::close(fd);
    m_path = name;
  }
  ~ExitCodeFile() {
    std::error_code ec;
    fs::remove(m_path, ec);
  }
  ExitCodeFile(const ExitCodeFile&) = delete;
  ExitCodeFile& operator=(const ExitCodeFile&) = delete;

 protected:
  fs::path m_path;
};

// A Windows program under Wine, started by the with_env launcher. Wine's
// server kills the Unix side of a process that is still there half a second
// after its last thread ended, so on a busy machine the Unix status can read
// "killed" for a program that returned 0. exitCode() gives what Windows
// reports instead, which the launcher writes to a file.
class Launched : private ExitCodeFile, public testing_program::Process {
 public:
  Launched(const fs::path& launcher, const std::vector<std::string>& settings, const fs::path& exe, const Env& env,
           const std::vector<std::string>& programArgs = {})
      : Process(kWine, arguments(launcher, settings, exe, programArgs), env) {}

  // The program's Windows exit code once the launcher has ended within
  // `timeout`; nothing if it has not, or ended without writing the code.
  std::optional<long long> exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (!wait(timeout)) return std::nullopt;
    std::ifstream in(m_path);
    long long code = 0;
    if (!(in >> code)) return std::nullopt;
    return code;
  }

  // For a failure message: the exit code once the launcher has ended (within
  // five seconds, else "none") and the error output so far.
  std::string howItEnded() {
    auto code = exitCode(std::chrono::seconds(5));
    return "(exit code " + (code ? std::to_string(*code) : std::string("none")) + ") " + stderrText();
  }

 private:
  std::vector<std::string> arguments(const fs::path& launcher, const std::vector<std::string>& settings,
                                     const fs::path& exe, const std::vector<std::string>& programArgs) const {
    std::vector<std::string> args{launcher.string(), "--exit-code-to", windowsPath(m_path)};
    args.insert(args.end(), settings.begin(), settings.end());
    args.push_back("--");
    args.push_back(windowsPath(exe));
    args.insert(args.end(), programArgs.begin(), programArgs.end());
    return args;
  }
};

// A Windows program under Wine with `programArgs`, and with `windowsEnv` set
// inside Wine through the with_env launcher (Wine sets PATH, SystemDrive and
// LOCALAPPDATA from its registry over the Unix environment). Killing the
// launcher ends the program and everything it started: they run in a job that
// closes with it.
inline std::unique_ptr<Launched> start(const fs::path& exe, const Env& windowsEnv,
                                       const std::optional<std::string>& display = std::nullopt,
                                       const std::vector<std::string>& programArgs = {}) {
  ensurePrefix();
  std::vector<std::string> settings;
  for (const auto& [name, value] : windowsEnv) settings.push_back(name + "=" + value.value_or(""));
  return std::make_unique<Launched>(fixturesDir() / "with_env.exe", settings, exe, wineEnv(display), programArgs);
}

// Runs a program under Wine with plain arguments to its end; standard output.
inline std::string run(const fs::path& exe, const std::vector<std::string>& args,
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
  ensurePrefix();
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  testing_program::Process p(kWine, all, wineEnv());
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string line = p.readLine(std::chrono::seconds(1));
    out += line;
    if (!p.running() && line.empty()) break;
  }
  out += p.drainOutput();
  return out;
}

// Hands a list of operations to the platform probe (the program's own
// platform layer, run under Wine) and returns its list of results.
inline nlohmann::json probe(const nlohmann::json& operations, const fs::path& workDir) {
  fs::path request = workDir / "probe-request.json";
  std::ofstream(request, std::ios::binary) << operations.dump();
  std::string out = run(fixturesDir() / "platform_probe.exe", {windowsPath(request)});
  auto results = nlohmann::json::parse(out);
  if (results.size() != operations.size()) throw std::runtime_error("the probe answered: " + out);
  return results;
}

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The lines "arg <hex>" of win_helper's "args" mode, decoded.
inline std::vector<std::string> argsOf(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("arg ", 0) == 0) out.push_back(unhex(line.substr(4)));
  return out;
}

// A virtual X display for tests whose program opens a window; it ends with
// the object. Xvfb picks a free display number itself (-displayfd), passing
// over the lock files of servers that were killed, and is ended with SIGTERM
// so that it removes its own lock file and socket.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(int width = 1024, int height = 768)
      : m_server("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                          std::to_string(width) + "x" + std::to_string(height) + "x24"}) {
    std::string number = m_server.readLine(std::chrono::seconds(20));
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + m_server.stderrText());
    m_display = ":" + number;
  }
  ~VirtualDisplay() {
    m_server.kill(SIGTERM);
    m_server.wait(std::chrono::seconds(10));
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return m_display; }

 private:
  testing_program::Process m_server;
  std::string m_display;
};

// A stand-in of the desktop's shell (fixtures/win/desktop_shell.exe) on
// `display`, for the time of the object: Wine's own desktop names no shell
// window, and the program starts the Google Drive client again only through
// the shell's token. Ready once constructed. With `namesShell` false it names
// no shell window and only brings `display` to the Wine server's desktop:
// the desktop takes the display of the first program that makes a window, and
// one made by a program without a display (wine reg, the probe) has no window
// to give a later program that has one.
class DesktopShell {
 public:
  explicit DesktopShell(const std::string& display, bool namesShell = true)
      : m_shell(start(fixturesDir() / "desktop_shell.exe", {}, display,
                      namesShell ? std::vector<std::string>{} : std::vector<std::string>{"--no-shell"})) {
    std::string line = m_shell->readLine(std::chrono::seconds(60));
    if (line.rfind(namesShell ? "shell " : "desktop ", 0) != 0)
      throw std::runtime_error("the desktop shell stand-in did not start: '" + line + "' " + m_shell->howItEnded());
  }

 private:
  std::unique_ptr<Launched> m_shell;
};

// The machine's Root store of the prefix, through the root_store fixture:
// WinHTTP trusts a server whose chain ends in a root there. Throws when the
// fixture cannot do it.
inline void rootStore(const std::string& mode, const fs::path& pem, const std::string& expected) {
  std::string out = run(fixturesDir() / "root_store.exe", {mode, windowsPath(pem)});
  if (out.rfind(expected, 0) != 0) throw std::runtime_error("root_store " + mode + " answered: '" + out + "'");
}
inline void trustRoot(const fs::path& pem) { rootStore("add", pem, "added\n"); }
inline void distrustRoot(const fs::path& pem) { rootStore("remove", pem, "removed "); }

// The service host that the x64 twin was built with (KESTRUNE_WEB_HOST of the
// windows-x64 preset); the Windows program never takes it from elsewhere.
inline std::string builtServiceHost() {
  std::ifstream cache(x64Dir() / "CMakeCache.txt");
  for (std::string line; std::getline(cache, line);)
    if (line.rfind("KESTRUNE_WEB_HOST:", 0) == 0) return line.substr(line.find('=') + 1);
  return {};
}

}  // namespace testing_wine
