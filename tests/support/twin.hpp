// A GoogleTest fixture for runs of the 64-bit twin of Ardentix.exe under Wine
// against the loopback stand-in service, with the Windows stand-in tools
// (tests/fixtures/win) and a stand-in of the desktop's shell, on a virtual
// display. Nothing looks at the window: everything goes through the loopback
// server as the pages would. Header-only: it needs what support/wine.hpp,
// support/sandbox.hpp and support/service.hpp need.
//
// The Windows program never takes the service's address from the environment,
// so the windows-x64 preset builds the twin with KESTRUNE_WEB_HOST and
// KESTRUNE_API_HOST set to a fixed loopback port ("localhost:28080": Wine
// checks a server's certificate against host names only), and these runs
// start the stand-in service on that port. It speaks TLS with the tests'
// server certificate (support/tls.hpp), whose root is put into the prefix's
// machine Root store once per test process, as WinHTTP trusts that store.
// The port lies below the kernel's range of ephemeral ports, so no other
// test's listener or connection is handed it.
// Two runs at once would still compete for it, and so would a Wine server of
// other tests, whose desktop has another display or none: these tests run one
// at a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/tls.hpp"
#include "support/wine.hpp"
#include "support/wizard.hpp"

namespace testing_twin {

namespace fs = std::filesystem;
using testing_wine::windowsPath;

inline std::string servicePort() {
  static const std::regex loopback("(?:localhost|127\\.0\\.0\\.1):([0-9]+)");
  std::smatch m;
  std::string host = testing_wine::builtServiceHost();
  return std::regex_match(host, m, loopback) ? m[1].str() : std::string();
}

// The service's host as the twin names it ("localhost:28080"), and the
// address it downloads the CA from.
inline std::string serviceHost() { return testing_wine::builtServiceHost(); }
inline std::string caUrl() { return "https://" + serviceHost() + "/kestrune-ca.crt"; }

// The tests' root in the prefix's machine Root store, once per process (the
// prefix keeps it; adding it again replaces it).
inline void trustTestRoot() {
  static const bool trusted = [] {
    testing_wine::trustRoot(testing_tls::pem("root"));
    return true;
  }();
  (void)trusted;
}

// The stand-in's arguments on the twin's port, with TLS by the certificate
// `certificate` of the tests' PKI.
inline std::vector<std::string> serviceArgs(const std::string& certificate = "server") {
  std::vector<std::string> args{"--port", servicePort()};
  for (auto& a : testing_tls::serviceArgs(certificate)) args.push_back(a);
  return args;
}

// The program's Apps & features entry, in the 64-bit view (Wine's reg's).
inline constexpr const char* kUninstallEntry =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestruneCA";
// The entry that has Active Setup start the per-user companion at each
// user's sign-in, in the same view.
inline constexpr const char* kActiveSetupEntry =
    "HKLM\\SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\KestruneCA";

// Firefox's and Thunderbird's policies, which every installation sets, and
// the program's markers of what it made there.
inline constexpr const char* kMozillaPolicies = "HKLM\\SOFTWARE\\Policies\\Mozilla";
inline constexpr const char* kPolicyMarkers = "HKLM\\SOFTWARE\\Kestrune\\CA\\Policies";

class Twin : public ::testing::Test {
 protected:
  void SetUp() override {
    WINE_SKIP_UNLESS(testing_wine::program(), testing_wine::fixturesDir() / "with_env.exe",
                     testing_wine::fixturesDir() / "desktop_shell.exe", testing_wine::standinDir() / "certutil.exe",
                     testing_wine::fixturesDir() / "root_store.exe");
    if (servicePort().empty())
      GTEST_SKIP() << "the windows-x64 build does not point at a loopback service (KESTRUNE_WEB_HOST="
                   << testing_wine::builtServiceHost() << ")";
    display = std::make_unique<testing_wine::VirtualDisplay>();
    testing_wine::waitForIdleServer();
    // First on the idle server, so that its desktop has the display; without
    // a shell a window of no shell does it.
    shell = std::make_unique<testing_wine::DesktopShell>(display->display(), withDesktopShell);
    box = std::make_unique<testing_sandbox::Sandbox>();
    clearSystemDrive();
    trustTestRoot();
    service = std::make_unique<testing_service::StandInService>(serviceArgs());
  }

  void TearDown() override {
    program.reset();
    shell.reset();
    if (box) clearSystemDrive();
  }

  // Wine sets SystemDrive to C: in every process it starts, whatever the
  // parent's environment says, so the system drive of these runs is the
  // prefix's drive C:. What the tests put there or the program writes there
  // goes before and after each test.
  static fs::path systemDrive() { return testing_wine::prefix() / "drive_c"; }
  static void clearSystemDrive() {
    for (const char* made : {"ProgramData/Kestrune", "Program Files/Mozilla Firefox", "Program Files/Java",
                             "windows/system32/tasks/Kestrune"})
      testing_sandbox::removeTree(systemDrive() / made);
    clearInstalledProgram();
  }
  // The program's copy, which every installation makes (for a 64-bit program
  // under Wine the folder is FOLDERID_ProgramFilesX86's), and with it its
  // Apps & features entry; the per-user companion beside it and its Active
  // Setup entry, which a removal leaves.
  static fs::path installedProgramFolder() { return systemDrive() / "Program Files (x86)" / "Kestrune"; }
  static void clearInstalledProgram() {
    if (!fs::exists(installedProgramFolder())) return;
    for (const char* entry : {kUninstallEntry, kActiveSetupEntry, kMozillaPolicies, kPolicyMarkers})
      (void)testing_wine::run("reg", {"delete", entry, "/f"});
    testing_sandbox::removeTree(installedProgramFolder());
  }
  // A path on drive C: as the program names it.
  static std::string onC(const fs::path& relative) {
    std::string out = "C:";
    for (char c : ("/" + relative.generic_string())) out += c == '/' ? '\\' : c;
    return out;
  }

  // The Windows environment of the program: the sandbox's local application
  // data, Wine's system folders on PATH, and where the stand-ins log. Windows'
  // own tools are the stand-ins in the prefix's system folder
  // (testing_wine::ensurePrefix); their cmd.exe takes "cmd /c start", so no
  // browser opens.
  testing_wine::Env env() const {
    return {{"LOCALAPPDATA", windowsPath(box->localAppData)},
            {"PATH", "C:\\windows\\system32;C:\\windows"},
            {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
            {"STANDIN_DIR", windowsPath(box->standins)}};
  }

  // Starts the program (or its copy at `exe`) with `environment` and `args`;
  // the port of its address line (which names the screen after "#" for the
  // two other modes).
  unsigned short start(const testing_wine::Env& environment, const std::vector<std::string>& args = {},
                       const fs::path& exe = testing_wine::program()) {
    auto begin = std::chrono::steady_clock::now();
    program = testing_wine::start(exe, environment, display->display(), args);
    urlLine = program->readLine(std::chrono::seconds(60));
    startUpTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::smatch m;
    if (!std::regex_match(urlLine, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/index\\.html(#remove|#check)?\n")))
      throw std::runtime_error("no address line: '" + urlLine + "' " + program->howItEnded());
    return static_cast<unsigned short>(std::stoi(m[1]));
  }
  unsigned short start() { return start(env()); }

  // A whole installation through the actions, as the wizard asks for it; a
  // run that does not finish throws with the program's error output.
  nlohmann::json runInstallation(unsigned short port) {
    try {
      return testing_wizard::runInstallation(port);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + "; the program's error output: " + program->stderrText());
    }
  }

  static fs::path caDir() { return systemDrive() / "ProgramData" / "Kestrune" / "CA"; }
  // What a removal leaves of the CA files: the bundle alone, with the public
  // roots alone (empty when so; else what is there).
  static std::string caFilesLeft() { return testing_sandbox::caFilesLeftOtherThanWhatARemovalKeeps(systemDrive()); }

  // The filter the program gives tasklist and taskkill, "SESSION eq N": the
  // session of the desktop's programs, as the platform layer tells it in
  // another program on the same desktop (the probe).
  std::string ownSessionFilter() const {
    auto answer = testing_wine::probe(nlohmann::json::array({{{"op", "own-session"}}}), box->root);
    return "SESSION eq " + std::to_string(answer[0].at("session").get<std::uint32_t>());
  }

  // The calls of the browser tools for the pages' way through the actions:
  // one look for open browsers and the five closings, for this session only.
  std::vector<std::vector<std::string>> browserCalls() const {
    const std::string filter = ownSessionFilter();
    std::vector<std::vector<std::string>> calls{{"tasklist", "/FI", filter}};
    for (const char* name : {"chrome.exe", "firefox.exe", "iexplore.exe", "MicrosoftEdge.exe", "msedge.exe"})
      calls.push_back({"taskkill", "/F", "/FI", filter, "/IM", name});
    return calls;
  }

  // The sign-up page as the program opens it.
  static std::string signUpUrl() { return "https://" + serviceHost() + "/go/redirect-from-ardentix"; }

  // A fixture of a run without a desktop shell clears this in its constructor.
  bool withDesktopShell = true;
  std::unique_ptr<testing_wine::VirtualDisplay> display;
  std::unique_ptr<testing_wine::DesktopShell> shell;
  std::unique_ptr<testing_sandbox::Sandbox> box;
  std::unique_ptr<testing_service::StandInService> service;
  std::unique_ptr<testing_wine::Launched> program;
  std::string urlLine;
  std::chrono::milliseconds startUpTime{0};
};

}  // namespace testing_twin
