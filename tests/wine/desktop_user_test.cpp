// The Windows desktop user's layer, run for real under Wine through the
// platform probe, with the stand-in of the desktop's shell on a virtual
// display: who findDesktopUser finds with a shell and without one, and the
// runs and file work as another account.
//
// Under Wine the shell stand-in runs as the same account as the probe, so
// findDesktopUser can only be shown to find this account; the "other" path
// is driven with the user that the shell's token gives when taken as another
// account (desktopUserFromShellToken). Wine's CreateProcessWithTokenW ignores
// the token and Wine's impersonation changes no rights, so what these runs
// show is the mechanism (the account's own environment block and the lookup
// on its PATH, the standard handles, the job and the time limit, the write
// while acting as the user), not that the child or the write had the other
// account's rights.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fixtures/win/hex.hpp"
#include "installer/command_line.hpp"
#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_wine::argsOf;
using testing_wine::unhex;
using testing_wine::windowsPath;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The helper and a batch file that hands its arguments on to it, under names
// of their own in the prefix's system folder, which the PATH of every
// account's environment block names. (On Windows the account's own PATH
// follows the machine's in the block; Wine's CreateEnvironmentBlock drops it
// and keeps the machine's alone, so the account's own folders cannot be
// shown to be searched here.)
const std::string kHelper = "ardentix_user_helper";
const std::string kRelay = "ardentix_user_relay";

// A desktop on a display of its own and, unless `namesShell` is false, the
// shell stand-in on it, first on an idle Wine server so that its desktop has
// the display; the programs above in place; a folder of the test's own.
class DesktopUserTest : public ::testing::Test {
 protected:
  explicit DesktopUserTest(bool namesShell) : m_namesShell(namesShell) {}

  void SetUp() override {
    WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe", testing_wine::fixturesDir() / "win_helper.exe",
                     testing_wine::fixturesDir() / "desktop_shell.exe", testing_wine::fixturesDir() / "with_env.exe");
    testing_wine::ensurePrefix();
    display = std::make_unique<testing_wine::VirtualDisplay>();
    testing_wine::waitForIdleServer();
    shell = std::make_unique<testing_wine::DesktopShell>(display->display(), m_namesShell);
    char tmpl[] = "/tmp/ardentix-desktop-user-XXXXXX";
    root = mkdtemp(tmpl);
    fs::copy_file(testing_wine::fixturesDir() / "win_helper.exe", helperFile(), fs::copy_options::overwrite_existing);
    std::ofstream(relayFile(), std::ios::binary) << "@\"%~dp0" + kHelper + ".exe\" args %*\r\n";
  }

  void TearDown() override {
    if (!m_userVariables.empty()) {
      json ops = json::array();
      for (const auto& name : m_userVariables) ops.push_back({{"op", "user-env-remove"}, {"name", name}});
      testing_wine::probe(ops, root);
    }
    shell.reset();
    display.reset();
    std::error_code ec;
    fs::remove(helperFile(), ec);
    fs::remove(relayFile(), ec);
    if (!root.empty()) testing_sandbox::removeTree(root);
  }

  static fs::path helperFile() { return testing_wine::systemFolder() / (kHelper + ".exe"); }
  static fs::path relayFile() { return testing_wine::systemFolder() / (kRelay + ".cmd"); }

  json probe(const json& ops) { return testing_wine::probe(ops, root); }

  // A variable of the account's own environment (HKCU\Environment) for the
  // time of the test.
  json userVariable(const std::string& name, const std::string& value) {
    m_userVariables.push_back(name);
    return {{"op", "user-env-set"}, {"name", name}, {"value", value}};
  }

  static json setenv(const std::string& name, const std::string& value) {
    return {{"op", "setenv"}, {"name", name}, {"value", value}};
  }

  static json runAsShellUser(const std::string& program, const std::vector<std::string>& args) {
    return {{"op", "run-as-shell-user"}, {"program", program}, {"args", args}};
  }

  std::unique_ptr<testing_wine::VirtualDisplay> display;
  std::unique_ptr<testing_wine::DesktopShell> shell;
  fs::path root;

 private:
  bool m_namesShell;
  std::vector<std::string> m_userVariables;
};

class DesktopUserWithShell : public DesktopUserTest {
 protected:
  DesktopUserWithShell() : DesktopUserTest(true) {}
};

class DesktopUserWithoutShell : public DesktopUserTest {
 protected:
  DesktopUserWithoutShell() : DesktopUserTest(false) {}
};

// ---- who is at the desktop ------------------------------------------------

// The shell runs as the probe's own account: this account, with nothing of
// another's. Taken as another account, the shell's token names its account
// and gives the folder that the account's own settings name, whatever this
// process's LOCALAPPDATA says.
TEST_F(DesktopUserWithShell, AShellOfThisAccountIsThisAccount) {
  json r = probe(json::array({setenv("LOCALAPPDATA", windowsPath(root / "not the user's")),
                              {{"op", "desktop-user"}},
                              {{"op", "desktop-user"}, {"fromShellToken", true}}}));
  EXPECT_EQ(r[1].at("kind"), "thisAccount") << r.dump();
  EXPECT_EQ(r[1].at("name"), "");
  EXPECT_EQ(r[1].at("localAppData"), "");

  const json& other = r[2];
  EXPECT_EQ(other.at("kind"), "other") << r.dump();
  EXPECT_TRUE(std::regex_match(other.at("name").get<std::string>(), std::regex(R"([^\\]+\\[^\\]+)")))
      << other.at("name");
  const std::string folder = lower(other.at("localAppData"));
  EXPECT_TRUE(std::regex_match(folder, std::regex(R"(c:\\users\\[^\\]+\\appdata\\local)"))) << folder;
}

// This account at its own desktop (an administrator who confirmed the
// prompt for himself): its tools start with the shell's token and the
// environment block of the account's profile, as another account's do,
// never straight from this elevated process. Wine keeps no split token, so
// the token cannot be shown to be un-elevated; what shows the start went
// through the shell's token is the environment: the account's own variable
// (HKCU\Environment, which this process was never given) is there and this
// process's own variable is not. The per-user companion (this account with
// no token) runs its tools straight, with its own environment.
TEST_F(DesktopUserWithShell, ThisAccountsToolsStartWithTheShellsToken) {
  auto asDesktopUser = [](const std::string& variable, bool companion) {
    return json{
        {"op", "run-as-desktop-user"}, {"thisAccount", companion}, {"program", kHelper}, {"args", {"env", variable}}};
  };
  json r = probe(json::array({userVariable("ARDENTIX_ACCOUNT_MARK", "from the account's settings"),
                              setenv("ARDENTIX_OURS", "the administrator's"), asDesktopUser("ARDENTIX_OURS", false),
                              asDesktopUser("ARDENTIX_ACCOUNT_MARK", false), asDesktopUser("ARDENTIX_OURS", true)}));
  ASSERT_EQ(r[0].at("error"), 0);
  EXPECT_EQ(r[2].at("kind"), "thisAccount") << r.dump();
  EXPECT_EQ(r[2].at("withToken"), true) << r.dump();
  EXPECT_EQ(r[2].at("error"), "") << r.dump();
  EXPECT_EQ(unhex(r[2].at("output")), "unset\n") << r.dump();
  EXPECT_EQ(unhex(r[3].at("output")), "env " + hex("from the account's settings") + "\n") << r.dump();
  EXPECT_EQ(r[4].at("withToken"), false) << r.dump();
  EXPECT_EQ(unhex(r[4].at("output")), "env " + hex("the administrator's") + "\n") << r.dump();
}

// No shell names itself on the desktop (a run that a deployment tool started
// outside any desktop): nobody, with the reason; nothing is run or written
// as a user made from a shell that is not there.
TEST_F(DesktopUserWithoutShell, NoShellIsNobody) {
  const fs::path written = root / "written.txt";
  json r = probe(json::array({{{"op", "shell-window"}},
                              {{"op", "desktop-user"}},
                              runAsShellUser(kHelper, {"exit", "0", "ran"}),
                              {{"op", "write-as-shell-user"}, {"path", windowsPath(written)}, {"text", "x"}}}));
  ASSERT_EQ(r[0].at("present"), false) << "a shell window is left over";
  EXPECT_EQ(r[1].at("kind"), "none") << r.dump();
  EXPECT_NE(r[1].at("name").get<std::string>().find("no desktop shell"), std::string::npos) << r[1].dump();
  EXPECT_NE(r[2].at("error"), "");
  EXPECT_FALSE(r[2].contains("output")) << r[2].dump();
  EXPECT_EQ(r[3].at("ok"), false);
  EXPECT_FALSE(fs::exists(written));
}

// ---- runs as another account ----------------------------------------------

// The program is looked up on the PATH of the account's own environment
// block, not on this process's (where runCommand finds a decoy of the same
// name), and runs with that environment, which has the account's own
// variables and nothing of this process's; its output, error output and exit
// code come back as runCommand gives them.
TEST_F(DesktopUserWithShell, ProgramsRunInTheAccountsOwnEnvironment) {
  const fs::path ours = root / "our bin";
  fs::create_directories(ours);
  std::ofstream(ours / (kHelper + ".cmd"), std::ios::binary) << "@echo decoy\r\n";
  json ops = json::array({
      userVariable("ARDENTIX_ACCOUNT_MARK", "from the account's settings"),
      setenv("PATH", windowsPath(ours)),
      setenv("ARDENTIX_OURS", "the administrator's"),
      {{"op", "run"}, {"program", kHelper}, {"args", {"exit", "0", "ran"}}},
      runAsShellUser(kHelper, {"exit", "0", "ran"}),
      runAsShellUser(kHelper, {"env", "ARDENTIX_ACCOUNT_MARK"}),
      runAsShellUser(kHelper, {"env", "ARDENTIX_OURS"}),
      runAsShellUser(kHelper, {"exit", "3", "failed: reason\n"}),
      runAsShellUser(kHelper, {"interleave", "20"}),
      runAsShellUser(kHelper, {"big", "1048576"}),
      runAsShellUser(kHelper, {"stdin"}),
      runAsShellUser("absent", {}),
  });
  json r = probe(ops);
  ASSERT_EQ(r[0].at("error"), 0);

  EXPECT_EQ(unhex(r[3].at("output")), "decoy\r\n");  // ours: this process's PATH
  EXPECT_EQ(r[4].at("error"), "") << r[4].dump();
  EXPECT_EQ(unhex(r[4].at("output")), "ran");  // the account's: the system folder of its block's PATH

  EXPECT_EQ(r[5].at("error"), "") << r[5].dump();
  EXPECT_EQ(unhex(r[5].at("output")), "env " + hex("from the account's settings") + "\n");
  EXPECT_EQ(unhex(r[6].at("output")), "unset\n");  // nothing of this process's environment

  EXPECT_EQ(unhex(r[7].at("output")), "failed: reason\n");
  EXPECT_EQ(r[7].at("error"), "exit status 3");

  std::string interleaved;
  for (int i = 0; i < 20; ++i) interleaved += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  EXPECT_EQ(unhex(r[8].at("output")), interleaved);  // both streams on the one pipe, in order
  EXPECT_EQ(unhex(r[9].at("output")), std::string(1048576, 'x'));
  EXPECT_EQ(unhex(r[10].at("output")), "read ok 0\n");  // input on NUL: end of input at once

  EXPECT_NE(r[11].at("error").get<std::string>().find("program not found"), std::string::npos) << r[11].dump();
}

// Every argument arrives as it was given, for a program and for a batch file
// (through the system's cmd.exe); a command line longer than a start with a
// token takes is refused before anything starts.
TEST_F(DesktopUserWithShell, ArgumentsArriveWholeAndOverlongLinesAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"two words", "", "tab\there"},
      {"quote\"inside", "\"", "ends with quote\"", "C:\\Program Files\\", "a\\\"b"},
      {"a&b", "x|y", "<in>", "שלום עולם"},
  };
  json ops = json::array();
  for (const auto& args : cases) {
    std::vector<std::string> all{"args"};
    all.insert(all.end(), args.begin(), args.end());
    ops.push_back(runAsShellUser(kHelper, all));
    ops.push_back(runAsShellUser(kRelay, args));
  }
  ops.push_back(runAsShellUser(kHelper, {"args", std::string(1100, 'a')}));
  json r = probe(ops);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const json& program = r[2 * i];
    const json& batch = r[2 * i + 1];
    EXPECT_EQ(program.at("error"), "") << program.dump();
    EXPECT_EQ(argsOf(unhex(program.at("output"))), cases[i]);
    EXPECT_EQ(batch.at("error"), "") << batch.dump();
    EXPECT_EQ(argsOf(unhex(batch.at("output"))), cases[i]);
  }
  const json& overlong = r[2 * cases.size()];
  EXPECT_NE(overlong.at("error").get<std::string>().find("longer"), std::string::npos) << overlong.dump();
  EXPECT_EQ(overlong.at("output"), "");
}

// The run is bounded as runCommand's: a program past the limit is ended with
// what it started (the job), keeping what it printed; a run inside its limit
// is not disturbed.
TEST_F(DesktopUserWithShell, TheTimeLimitEndsTheProgramAndWhatItStarted) {
  const fs::path marker = root / "grandchild-woke";
  json ops = json::array();
  ops.push_back({{"op", "run-as-shell-user"}, {"program", kHelper}, {"args", {"sleep", "8000"}}, {"limitMs", 700}});
  ops.push_back({{"op", "run-as-shell-user"},
                 {"program", kHelper},
                 {"args", {"spawn", "4000", windowsPath(marker)}},
                 {"limitMs", 1500}});
  ops.push_back({{"op", "run-as-shell-user"}, {"program", kHelper}, {"args", {"sleep", "100"}}, {"limitMs", 10000}});
  json r = probe(ops);

  EXPECT_EQ(unhex(r[0].at("output")), "sleeping\n");
  EXPECT_NE(r[0].at("error").get<std::string>().find("time limit of 700 ms"), std::string::npos) << r[0].dump();
  EXPECT_GE(r[0].at("ms").get<int>(), 650);
  EXPECT_LT(r[0].at("ms").get<int>(), 4000);

  EXPECT_NE(r[1].at("error").get<std::string>().find("time limit"), std::string::npos) << r[1].dump();
  EXPECT_TRUE(std::regex_search(unhex(r[1].at("output")), std::regex("^child [0-9]+\n")));
  // Ended with its parent, the grandchild goes without writing its marker;
  // left running, it would be listed until it had written it.
  const std::string helper = lower(windowsPath(helperFile()));
  json list;
  EXPECT_TRUE(testing_program::waitFor(
      [&] {
        list = probe(json::array({{{"op", "processes"}}}))[0].at("processes");
        return std::none_of(list.begin(), list.end(),
                            [&](const json& p) { return lower(p.at("ExecutablePath")) == helper; });
      },
      std::chrono::seconds(60), std::chrono::milliseconds(200)))
      << list.dump();
  EXPECT_FALSE(fs::exists(marker)) << "the grandchild outlived the time limit";

  EXPECT_EQ(r[2].at("error"), "") << r[2].dump();
  EXPECT_EQ(unhex(r[2].at("output")), "sleeping\nawake\n");
}

// ---- file work as another account -----------------------------------------

// A file replaced while this thread acts as the user lands whole, written
// while the thread had the user's token and with this program's own identity
// back afterwards; a write that fails as that user reports it.
TEST_F(DesktopUserWithShell, AFileWrittenAsTheUserLands) {
  const fs::path folder = root / "profile";
  fs::create_directories(folder);
  std::ofstream(folder / "settings.txt", std::ios::binary) << "old settings\n";
  json r = probe(json::array({
      {{"op", "write-as-shell-user"},
       {"path", windowsPath(folder / "settings.txt")},
       {"text", "[http]\r\nsslCAInfo=x\r\n"}},
      {{"op", "write-as-shell-user"}, {"path", windowsPath(root / "missing" / "settings.txt")}, {"text", "x"}},
  }));
  EXPECT_EQ(r[0].at("ok"), true) << r.dump();
  EXPECT_EQ(r[0].at("error"), "");
  EXPECT_EQ(r[0].at("impersonatingDuring"), true);
  EXPECT_EQ(r[0].at("impersonatingAfter"), false);
  // A folder operation inside (its privileges on a token of its own) gives
  // the user's token back, not the program's identity.
  EXPECT_NE(r[0].at("tokenDuring"), "none");
  EXPECT_EQ(r[0].at("tokenAfterFolder"), r[0].at("tokenDuring"));
  std::ifstream in(folder / "settings.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[http]\r\nsslCAInfo=x\r\n");

  EXPECT_EQ(r[1].at("ok"), true);
  EXPECT_NE(r[1].at("error"), "");
  EXPECT_FALSE(fs::exists(root / "missing"));
}

}  // namespace
