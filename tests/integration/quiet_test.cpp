// The silent runs of the real program (/quiet, with /uninstall or /check):
// no window and no server, the outcome as the exit code, every run in the
// log file; and one program at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/exit_codes.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

using testing_program::Process;
using testing_program::RunningProgram;
using testing_sandbox::slurp;
using testing_sandbox::spit;
namespace fs = std::filesystem;

// What a POSIX parent sees of an exit code: its low eight bits.
int posixStatus(int code) { return code & 0xFF; }

class Quiet : public ::testing::Test {
 protected:
  testing_sandbox::Sandbox box;
  testing_service::StandInService service{{"--cert", std::string(FIXTURES_DIR) + "/certs/ca-one.pem"}};

  fs::path logFile() const { return box.drive / "ProgramData" / "Kestrune" / "logs" / "ardentix.log"; }
  fs::path caDir() const { return box.drive / "ProgramData" / "Kestrune" / "CA"; }

  // Runs the program to its end; its exit status.
  int run(const std::vector<std::string>& args) {
    Process p(testing_program::programPath(), args, box.env(service.host()));
    auto status = p.wait(std::chrono::seconds(120));
    EXPECT_TRUE(status) << "the program did not end";
    return status.value_or(-1);
  }

  bool logHolds(const std::string& text) const { return slurp(logFile()).find(text) != std::string::npos; }
};

// Whatever the program does not understand ends the start before anything
// runs: no tool, no CA file, no copy; the reason on standard error and in the
// machine's log; the exit code deployment tools know as a bad command line.
TEST_F(Quiet, ACommandLineThatMeansNothingIsRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--uninstal", "--quiet"}, "unknown switch: --uninstal"},
      {{"/quiet", "/chek"}, "unknown switch: /chek"},
      {{"--quiet", "uninstall"}, "unexpected argument: uninstall"},
      {{"/uninstall", "/check", "/quiet"}, "two screens at once: /check with another"},
      {{"/quiet", "/log"}, "/log needs the log file's path after it"},
      {{"--verbose"}, "unknown switch: --verbose"},  // the wizard too: no window, no server
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Process p(testing_program::programPath(), c.args, box.env(service.host()));
    EXPECT_EQ(p.wait(std::chrono::seconds(60)), posixStatus(kExitInvalidCommandLine));
    EXPECT_NE(p.stderrText().find("the command line is refused: " + c.reason), std::string::npos) << p.stderrText();
    const std::string out = p.drainOutput();
    EXPECT_EQ(out.find("http://"), std::string::npos) << out;  // no server was started
    if (c.args.front() == "--verbose") {
      EXPECT_NE(out.find("/? or /help"), std::string::npos) << out;  // the wizard's start shows the help
    }
    EXPECT_TRUE(logHolds("the command line is refused (" + c.reason + "); exit 1639")) << slurp(logFile());
  }
  EXPECT_TRUE(box.calls().empty());
  EXPECT_FALSE(fs::exists(caDir()));
  EXPECT_FALSE(fs::exists(box.drive / "Program Files (x86)" / "Kestrune"));
}

// A silent run's standard output: each store's line as it ends, then the
// outcome (not the whole record again after every line).
TEST_F(Quiet, PrintsEachLineOnceAndTheOutcome) {
  Process install(testing_program::programPath(), {"/quiet"}, box.env(service.host()));
  ASSERT_EQ(install.wait(std::chrono::seconds(120)), posixStatus(kExitDone));
  const std::string out = install.drainOutput();
  EXPECT_EQ(out.find('{'), std::string::npos) << out;
  EXPECT_NE(out.find("windows install certificate\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\noutcome: done\n")) << out;
  // Every line of the log's run, between its first line and the outcome,
  // printed once and in order; the notes stay in the log.
  std::vector<std::string> printed;
  for (std::size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
    printed.push_back(out.substr(at, next - at));
  ASSERT_GE(printed.size(), 3u);
  for (std::size_t i = 0; i + 1 < printed.size(); ++i) {
    EXPECT_FALSE(printed[i].empty());
    EXPECT_EQ(std::count(printed.begin(), printed.end(), printed[i]), 1) << printed[i];
    EXPECT_TRUE(logHolds(printed[i])) << printed[i];
  }

  // The check's outcome line says what its exit code says.
  Process check(testing_program::programPath(), {"/check", "/quiet"}, box.env(service.host()));
  const auto status = check.wait(std::chrono::seconds(120));
  ASSERT_TRUE(status);
  const std::string checked = check.drainOutput();
  EXPECT_TRUE(checked.ends_with(*status == kExitCheckTrusted ? "\noutcome: trusted\n" : "\noutcome: not trusted\n"))
      << *status << "\n"
      << checked;
}

TEST_F(Quiet, InstallsChecksAndRemovesWithTheirExitCodes) {
  EXPECT_EQ(run({"--quiet"}), posixStatus(kExitDone));
  EXPECT_TRUE(fs::exists(caDir() / "kestrune-ca-last.crt"));
  bool addedToRoot = false;
  for (const auto& call : box.calls())
    if (call.size() > 2 && call[0] == "certutil" && call[1] == "-addstore") addedToRoot = true;
  EXPECT_TRUE(addedToRoot);
  // No server: nothing printed an address.
  for (const char* line : {"Ardentix 1.0.0, installation, quiet", "download certificate from https://",
                           "windows install certificate", "outcome: done", "exit 0"})
    EXPECT_TRUE(logHolds(line)) << line << "\n" << slurp(logFile());

  // Installed like a program: its copy, and the entry that starts its removal.
  const fs::path copy = box.drive / "Program Files (x86)" / "Kestrune" / "Ardentix.exe";
  const std::string entry = "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KestruneCA";
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(box.registryValue(entry, "QuietUninstallString"), "\"" + copy.string() + "\" /uninstall /quiet");

  EXPECT_EQ(run({"/CHECK", "/Quiet"}), posixStatus(kExitCheckTrusted));
  EXPECT_TRUE(logHolds("ca files: trusted"));
  EXPECT_EQ(run({"--uninstall", "--quiet"}), posixStatus(kExitDone));
  EXPECT_EQ(testing_sandbox::caFilesLeftOtherThanWhatARemovalKeeps(box.drive), "");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(box.registryKey(entry)));
  EXPECT_TRUE(logHolds("program remove certificate"));
  EXPECT_EQ(run({"--check", "--quiet"}), posixStatus(kExitCheckNotTrusted));
  EXPECT_TRUE(logHolds("outcome: not trusted"));
}

TEST_F(Quiet, AFailedDownloadExits1603AndTheLogSaysWhy) {
  service.configure(R"({"cert": {"status": 404}})");
  EXPECT_EQ(run({"/quiet"}), posixStatus(kExitFailed));
  EXPECT_FALSE(fs::exists(caDir()));
  EXPECT_TRUE(box.calls().empty());
  EXPECT_TRUE(logHolds("debug: download refused: status 404")) << slurp(logFile());
  EXPECT_TRUE(logHolds("outcome: error download certificate"));
  EXPECT_TRUE(logHolds("exit 1603"));
}

TEST_F(Quiet, OneProgramAtATime) {
  RunningProgram wizard(box.env(service.host()));
  // A silent run while the wizard is open, and a second wizard: both end at
  // once and leave the first one as it was.
  Process refused(testing_program::programPath(), {"--quiet"}, box.env(service.host()));
  EXPECT_EQ(refused.wait(std::chrono::seconds(60)), posixStatus(kExitBusy));
  EXPECT_NE(refused.stderrText().find("another run of the program is in progress"), std::string::npos);
  EXPECT_FALSE(fs::exists(caDir()));
  EXPECT_TRUE(logHolds("another run of the program is in progress; exit 1618"));
  EXPECT_EQ(run({}), posixStatus(kExitBusy));
  EXPECT_TRUE(wizard.process.running());
  EXPECT_EQ(testing_wizard::runInstallation(wizard.port).at("error"), "");
  (void)testing_http::fetchEnding(wizard.port, "/shutdown");
  EXPECT_EQ(wizard.process.wait(), 0);
  // Once it has ended, the next run goes ahead.
  EXPECT_EQ(run({"--check", "--quiet"}), posixStatus(kExitCheckTrusted));
}

TEST_F(Quiet, TheLogGoesWhereToldAndRollsOverOnce) {
  const fs::path elsewhere = box.root / "deploy" / "kestrune.log";
  fs::create_directories(elsewhere.parent_path());
  EXPECT_EQ(run({"/quiet", "/check", "/log", elsewhere.string()}), posixStatus(kExitCheckNotTrusted));
  EXPECT_NE(slurp(elsewhere).find("Ardentix 1.0.0, check, quiet"), std::string::npos) << slurp(elsewhere);

  // A machine log past 1 MiB is kept as ardentix.1.log and a new one begins.
  fs::create_directories(logFile().parent_path());
  const std::string old(std::size_t{1} << 20, 'o');
  spit(logFile(), old);
  EXPECT_EQ(run({"--check", "--quiet"}), posixStatus(kExitCheckNotTrusted));
  EXPECT_EQ(slurp(logFile().parent_path() / "ardentix.1.log"), old);
  EXPECT_TRUE(logHolds("Ardentix 1.0.0, check, quiet"));
  EXPECT_LT(fs::file_size(logFile()), std::size_t{4096});
}

}  // namespace
