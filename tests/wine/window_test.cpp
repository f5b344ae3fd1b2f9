// The Windows window host under Wine: the x64 twin of Ardentix.exe (this
// kernel runs no 32-bit code) on a private Xvfb display, in a private Wine
// prefix under build/. Skipped when Wine, Xvfb, xdotool or the build is missing.
//
// Wine here has no HTML engine: wine-gecko is not installed and cannot be
// fetched. Left alone, Wine's mshtml would open the "Wine Gecko Installer"
// dialog and wait, so every Wine process runs with mshtml disabled
// (WINEDLLOVERRIDES="mshtml="; mscoree too, against the Mono dialog when the
// prefix is made). The WebBrowser control itself lives in ieframe, so it is
// still created, activated in place and navigated: urlmon fetches the entry
// page from the program's server, and wininet stores the reply in the
// prefix's INetCache, which the tests read. Only the step after that, creating
// the HTML document object, fails, so the window stays blank: nothing of the
// page's drawing, scripts or keyboard handling can be seen here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testing_program::waitFor;
using testing_wine::kWine;
using testing_wine::kWineServer;
const std::string kEmulationKey =
    "HKCU\\Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

std::string x64Program() { return testing_wine::program().string(); }
fs::path launcher() { return testing_wine::fixturesDir() / "with_env.exe"; }
fs::path workDir() { return fs::path(SOURCE_DIR) / "build" / "wine-window"; }
fs::path prefixDir() { return workDir() / "prefix"; }

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a command line through sh and collects its standard output.
Shell shell(const std::string& command) {
  Shell result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// One Xvfb and one prefix for the whole suite; each test starts its own copies
// of the program in them.
class WineWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_skip.clear();
    for (const std::string& tool : {kWine, kWineServer, std::string("/usr/bin/Xvfb"), std::string("/usr/bin/xdotool"),
                                    std::string("/usr/bin/xwininfo"), std::string("/usr/bin/xprop")})
      if (!fs::exists(tool)) s_skip = tool + " is missing";
    for (const fs::path& built : {fs::path(x64Program()), launcher()})
      if (s_skip.empty() && !fs::exists(built)) s_skip = built.string() + " has not been built";
    if (!s_skip.empty()) return;

    try {
      s_xvfb = std::make_unique<testing_wine::VirtualDisplay>(kScreenWidth, kScreenHeight);
    } catch (const std::exception& e) {
      s_skip = e.what();
      return;
    }
    s_display = s_xvfb->display();

    // Made once and reused; the lock keeps tests run side by side from
    // making it together.
    fs::create_directories(workDir());
    shell("flock " + quote((workDir() / "prefix.lock").string()) + " sh -c " +
          quote(wineEnv() + " " + quote(kWine) + " wineboot --init >/dev/null 2>&1; " + wineEnv() + " " +
                quote(kWineServer) + " -w"));
    if (!fs::exists(prefixDir() / "user.reg")) s_skip = "the Wine prefix could not be made";
  }

  // The wineserver is left to end by itself once its last program has: tests
  // run side by side may still have programs in the prefix.
  static void TearDownTestSuite() {
    s_xvfb.reset();
    s_display.clear();
  }

  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
  }

  // The environment of every Wine process of the suite, as sh assignments.
  static std::string wineEnv() {
    return "env WINEPREFIX=" + quote(prefixDir().string()) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='" +
           " DISPLAY=" + quote(s_display);
  }

  static Shell wine(const std::string& args) {
    return shell(wineEnv() + " " + quote(kWine) + " " + args + " 2>/dev/null");
  }
  static Shell x(const std::string& args) {
    return shell("env DISPLAY=" + quote(s_display) + " " + args + " 2>/dev/null");
  }

  // A copy of the program under a name of the test's own. Programs write
  // the emulation value under their file name, and taskkill finds them by
  // it, so tests that run side by side in the prefix stay apart this way.
  static std::string copyOfProgram(const std::string& fileName) {
    fs::create_directories(workDir() / "copies");
    const fs::path copy = workDir() / "copies" / fileName;
    fs::copy_file(x64Program(), copy, fs::copy_options::overwrite_existing);
    return copy.string();
  }

  static std::string copyForThisTest() {
    return copyOfProgram("Window" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                         ".exe");
  }

  struct Running {
    std::unique_ptr<testing_wine::Launched> process;
    std::string urlLine;
    unsigned short port = 0;
  };

  // Starts `exe` under Wine, through the launcher for its Windows exit code,
  // and reads the address it prints.
  static Running start(const std::string& exe) {
    Running r;
    r.process = std::make_unique<testing_wine::Launched>(launcher(), std::vector<std::string>{}, exe,
                                                         testing_wine::Env{{"WINEPREFIX", prefixDir().string()},
                                                                           {"WINEDEBUG", "-all"},
                                                                           {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                                                           {"DISPLAY", s_display}});
    r.urlLine = r.process->readLine(60s);
    std::smatch m;
    static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/index\.html\n)");
    if (std::regex_match(r.urlLine, m, url)) r.port = static_cast<unsigned short>(std::stoi(m[1]));
    return r;
  }

  // The X windows titled exactly "Kestrune" that are mapped.
  static std::vector<std::string> kestruneWindows() {
    std::vector<std::string> ids;
    std::istringstream lines(x("xdotool search --onlyvisible --name '^Kestrune$'").out);
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }

  static std::vector<std::string> waitForWindows(size_t count) {
    std::vector<std::string> ids;
    waitFor([&] { return (ids = kestruneWindows()).size() >= count; }, 60s, 200ms);
    return ids;
  }

  static bool shutdown(const Running& r) {
    auto reply = testing_http::fetchEnding(r.port, "/shutdown", std::chrono::seconds(20),
                                           {{"Content-Type", "application/json"}}, "{}");
    return reply.has_value();  // the reply may race the exit; the status says more
  }

  static inline std::string s_skip;
  static inline std::string s_display;
  static inline std::unique_ptr<testing_wine::VirtualDisplay> s_xvfb;
};

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

Geometry geometryOf(const std::string& xwininfo) {
  Geometry g;
  auto field = [&](const char* name) {
    std::smatch m;
    std::regex re(std::string(name) + R"(:\s+(-?\d+))");
    return std::regex_search(xwininfo, m, re) ? std::stoi(m[1]) : -1;
  };
  g.x = field("Absolute upper-left X");
  g.y = field("Absolute upper-left Y");
  g.width = field("Width");
  g.height = field("Height");
  return g;
}

// ---- the emulation value ---------------------------------------------------

struct EmulationCase {
  const char* name;
  const char* fileName;  // the executable's name, which names the value
};

void PrintTo(const EmulationCase& c, std::ostream* os) { *os << c.fileName; }

class EmulationValue : public WineWindow, public ::testing::WithParamInterface<EmulationCase> {};

TEST_P(EmulationValue, IsWrittenForTheExecutablesFileNameBeforeTheWindow) {
  const std::string fileName = GetParam().fileName;
  const std::string exe = fileName == "Ardentix.exe" ? x64Program() : copyOfProgram(fileName);
  wine("reg delete " + quote(kEmulationKey) + " /v " + quote(fileName) + " /f");
  ASSERT_EQ(wine("reg query " + quote(kEmulationKey) + " /v " + quote(fileName)).out.find("REG_DWORD"),
            std::string::npos)
      << "the value is still there before the start";

  Running r = start(exe);
  ASSERT_NE(r.port, 0) << "no address line: " << r.urlLine << r.process->stderrText();
  ASSERT_EQ(waitForWindows(1).size(), 1u);

  // reg prints "    NAME    REG_DWORD    0x2af8"; 0x2af8 is 11000, IE11 standards mode.
  const std::string listing = wine("reg query " + quote(kEmulationKey)).out;
  std::regex line("\\n\\s+" + std::regex_replace(fileName, std::regex(R"([().\[\]])"), R"(\$&)") +
                  R"(\s+REG_DWORD\s+0x2af8\s*\r?\n)");
  EXPECT_TRUE(std::regex_search(listing, line)) << listing;

  shutdown(r);
  EXPECT_EQ(r.process->exitCode(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(FileNames, EmulationValue,
                         ::testing::Values(EmulationCase{"AsBuilt", "Ardentix.exe"},
                                           EmulationCase{"Renamed", "KestruneSetup.exe"},
                                           EmulationCase{"RenamedWithSpaces", "Kestrune Setup (2).exe"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the window ------------------------------------------------------------

TEST_F(WineWindow, HasAFixed600By600ClientAreaCentredOnTheScreen) {
  Running r = start(copyForThisTest());
  ASSERT_NE(r.port, 0) << r.process->stderrText();
  auto ids = waitForWindows(1);
  ASSERT_EQ(ids.size(), 1u);

  // With no window manager, Wine's X window is the client area alone: the
  // frame is left for a manager to draw.
  Geometry g = geometryOf(x("xwininfo -id " + ids[0]).out);
  EXPECT_EQ(g.width, 600);
  EXPECT_EQ(g.height, 600);
  // Left and right borders are equal, so the client area sits exactly in the
  // middle across; down, the caption above it shifts it by half its height.
  EXPECT_EQ(g.x, (kScreenWidth - 600) / 2);
  EXPECT_GE(g.y, (kScreenHeight - 600) / 2);
  EXPECT_LE(g.y, (kScreenHeight - 600) / 2 + 30);

  // Not resizable: Wine gives the manager equal least and greatest sizes.
  const std::string hints = x("xprop -id " + ids[0] + " WM_NORMAL_HINTS").out;
  EXPECT_NE(hints.find("minimum size: 600 by 600"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 600 by 600"), std::string::npos) << hints;

  shutdown(r);
  EXPECT_EQ(r.process->exitCode(30s), 0);
}

// Wine turns the window's styles into Motif hints for a window manager:
// functions and decorations, one bit each.
struct MotifBit {
  const char* what;
  int word;  // 1: functions, 2: decorations
  unsigned bit;
  bool expected;
};

TEST_F(WineWindow, OffersMoveMinimiseAndCloseButNeitherMaximiseNorResize) {
  const MotifBit bits[] = {
      {"function move", 1, 0x04, true},    {"function minimise", 1, 0x08, true},  {"function close", 1, 0x20, true},
      {"function resize", 1, 0x02, false}, {"function maximise", 1, 0x10, false}, {"title bar", 2, 0x08, true},
      {"system menu", 2, 0x10, true},      {"minimise button", 2, 0x20, true},    {"sizing border", 2, 0x04, false},
      {"maximise button", 2, 0x40, false},
  };
  Running r = start(copyForThisTest());
  ASSERT_NE(r.port, 0) << r.process->stderrText();
  auto ids = waitForWindows(1);
  ASSERT_EQ(ids.size(), 1u);

  const std::string motif = x("xprop -id " + ids[0] + " _MOTIF_WM_HINTS").out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(motif, m, std::regex(R"(= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+))"))) << motif;
  const unsigned words[] = {static_cast<unsigned>(std::stoul(m[1], nullptr, 16)),
                            static_cast<unsigned>(std::stoul(m[2], nullptr, 16)),
                            static_cast<unsigned>(std::stoul(m[3], nullptr, 16))};
  EXPECT_EQ(words[0] & 0x3u, 0x3u) << "functions and decorations both given: " << motif;
  for (const MotifBit& b : bits) EXPECT_EQ((words[b.word] & b.bit) != 0, b.expected) << b.what << " in " << motif;

  shutdown(r);
  EXPECT_EQ(r.process->exitCode(30s), 0);
}

TEST_F(WineWindow, CarriesTheProgramsIconAtBothWindowSizes) {
  Running r = start(copyForThisTest());
  ASSERT_NE(r.port, 0) << r.process->stderrText();
  auto ids = waitForWindows(1);
  ASSERT_EQ(ids.size(), 1u);

  // The class's large and small icons, loaded from the executable's icon group.
  const std::string icon = x("xprop -id " + ids[0] + " _NET_WM_ICON").out;
  EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
  EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);

  shutdown(r);
  EXPECT_EQ(r.process->exitCode(30s), 0);
}

TEST_F(WineWindow, ControlNavigatesToTheEntryPage) {
  const fs::path users = prefixDir() / "drive_c" / "users";
  auto cachedEntryPages = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(users, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().string().find("INetCache") != std::string::npos &&
          it->path().filename().string().rfind("index[", 0) == 0)
        found.push_back(it->path());
    return found;
  };
  for (const fs::path& old : cachedEntryPages()) fs::remove(old);

  Running r = start(copyForThisTest());
  ASSERT_NE(r.port, 0) << r.process->stderrText();
  ASSERT_EQ(waitForWindows(1).size(), 1u);

  // Only the control's navigation goes through wininet in that process, and
  // wininet keeps what it fetched: the entry page, byte for byte as served.
  std::vector<fs::path> pages;
  EXPECT_TRUE(waitFor([&] { return !(pages = cachedEntryPages()).empty(); }, 30s, 200ms))
      << "the control fetched nothing from the program's server";
  auto served = testing_http::fetch(r.port, "GET", "/index.html");
  ASSERT_TRUE(served.has_value());
  ASSERT_EQ(served->status, 200);
  for (const fs::path& page : pages) EXPECT_EQ(testing_program::readFile(page.string()), served->body) << page;

  shutdown(r);
  EXPECT_EQ(r.process->exitCode(30s), 0);
}

// One program at a time on the machine: a second start while the window is
// open shows no window of its own and prints no address, and ends with 1618
// (another run in progress); the first window stays and goes on serving.
TEST_F(WineWindow, ASecondCopyEndsWith1618AndLeavesTheFirstWindow) {
  const std::string exe = copyForThisTest();
  Running first = start(exe);
  ASSERT_NE(first.port, 0) << first.process->stderrText();
  ASSERT_EQ(waitForWindows(1).size(), 1u);

  Running second = start(exe);
  EXPECT_EQ(second.port, 0) << second.urlLine;
  EXPECT_EQ(second.process->exitCode(30s), 1618);
  EXPECT_EQ(kestruneWindows().size(), 1u);
  auto served = testing_http::fetch(first.port, "GET", "/index.html");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);

  shutdown(first);
  EXPECT_EQ(first.process->exitCode(30s), 0);
}

// ---- the end of the loop -----------------------------------------------------

enum class Way { ShutdownAction, CloseMessage, AltF4 };

struct EndingCase {
  const char* name;
  Way way;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class LoopEnd : public WineWindow, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LoopEnd, EndsTheProgramWithStatusZero) {
  const fs::path exe = copyOfProgram("Ardentix" + std::string(GetParam().name) + ".exe");
  Running r = start(exe.string());
  ASSERT_NE(r.port, 0) << r.process->stderrText();
  auto ids = waitForWindows(1);
  ASSERT_EQ(ids.size(), 1u);

  switch (GetParam().way) {
    case Way::ShutdownAction:
      // The page's way: the action dispatches terminate to the window's thread.
      shutdown(r);
      break;
    case Way::CloseMessage:
      // taskkill without /F posts WM_CLOSE to the process's windows, as the
      // close button and the system menu's Close do. The copy's own name
      // keeps other tests' programs in the prefix out of its reach.
      EXPECT_EQ(wine("taskkill /IM " + quote(exe.filename().string())).status, 0);
      break;
    case Way::AltF4:
      // No window manager: the keyboard follows the pointer to the window,
      // and the keys pass through the control's accelerator hook first.
      x("xdotool mousemove --window " + ids[0] + " 300 300");
      x("xdotool key alt+F4");
      break;
  }
  EXPECT_EQ(r.process->exitCode(30s), 0) << r.process->stderrText();
  // The program has ended; its X window goes when Wine's server has seen to it.
  EXPECT_TRUE(waitFor([] { return kestruneWindows().empty(); }, 10s, 200ms)) << "the window stayed";
}

INSTANTIATE_TEST_SUITE_P(Ways, LoopEnd,
                         ::testing::Values(EndingCase{"ShutdownAction", Way::ShutdownAction},
                                           EndingCase{"CloseMessage", Way::CloseMessage},
                                           EndingCase{"AltF4", Way::AltF4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
