// The silent runs of the real program (/quiet, with /uninstall or /check):
// no window and no server, the outcome as the exit code, every run in the
// log file; and one program at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/exit_codes.hpp"
#include "installer/log_file.hpp"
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

  // Runs the program to its end; its exit status (and what it wrote to
  // standard error into `errors`).
  int run(const std::vector<std::string>& args, std::string* errors = nullptr) {
    Process p(testing_program::programPath(), args, box.env(service.host()));
    auto status = p.wait(std::chrono::seconds(120));
    EXPECT_TRUE(status) << "the program did not end";
    if (errors != nullptr) *errors = p.stderrText();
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
      {{"/repair", "/uninstall", "/quiet"}, "two screens at once: /uninstall with another"},
      {{"--check", "--repair"}, "two screens at once: --repair with another"},
      {{"/repair", "/quiet", "/repairs"}, "unknown switch: /repairs"},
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
    EXPECT_TRUE(logHolds("the command line is refused: " + c.reason + "; exit 1639")) << slurp(logFile());
  }
  EXPECT_TRUE(box.calls().empty());
  EXPECT_FALSE(fs::exists(caDir()));
  EXPECT_FALSE(fs::exists(box.drive / "Program Files (x86)" / "Kestrune"));
}

// The help, in each of its spellings, shows the switches and the exit codes
// on standard output (a message box on Windows) and runs nothing.
TEST_F(Quiet, TheHelpInAnySpellingRunsNothing) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"/?"}, {"/help"}, {"--HELP"}, {"--help", "/quiet"}, {"/Check", "/?"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Process p(testing_program::programPath(), args, box.env(service.host()));
    EXPECT_EQ(p.wait(std::chrono::seconds(60)), posixStatus(kExitDone));
    const std::string out = p.drainOutput();
    for (const char* word : {"/uninstall", "/repair", "/quiet", "/log FILE", "/? or /help", "1639"})
      EXPECT_NE(out.find(word), std::string::npos) << word << "\n" << out;
  }
  EXPECT_TRUE(box.calls().empty());
  EXPECT_FALSE(fs::exists(caDir()));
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

// The uid of a standard user on the test machine (the tests run as root, as
// the elevated program does).
constexpr unsigned kNobody = 65534;

// What a folder holds: each name with its bytes, links as "-> target".
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out[e.path().filename().string()] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : slurp(e.path());
  return out;
}

// Whoever makes the shortcut chooses the command line an administrator
// confirms: "/log" at another account's file, at a link in its folder to a
// file of root's, at its big log (which a roll-over would have moved to
// ".1.log") or at its executable is refused with 1639 before anything runs,
// in every mode, and nothing of them changes.
TEST_F(Quiet, ALogFileTheProgramMayNotWriteToIsRefusedBeforeAnythingRuns) {
  const fs::path theirs = box.root / "theirs";
  const fs::path roots = box.root / "roots-file";
  spit(roots, "root's own bytes\n");
  spit(theirs / "notes.txt", "their notes\n");
  spit(theirs / "agent.exe", std::string(1100 * 1000, 'A'));
  spit(theirs / "agent.exe.1", "their older copy\n");
  spit(theirs / "big.log", std::string(1100 * 1000, 'B'));
  spit(theirs / "big.1.log", "their older log\n");
  fs::create_symlink(roots, theirs / "link.log");
  for (const auto& e : fs::directory_iterator(theirs))
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  const auto before = contentsOf(theirs);

  const struct {
    std::string name;
    std::string reason;
    std::vector<std::string> mode;
  } cases[] = {
      {"notes.txt", "owner uid 65534 is not SYSTEM, Administrators or TrustedInstaller", {"/quiet"}},
      {"link.log", "a link (reparse point)", {"/quiet", "/uninstall"}},
      {"big.log", "owner uid 65534 is not SYSTEM, Administrators or TrustedInstaller", {}},
      {"agent.exe", "the file's name does not end in .log or .txt", {"/quiet", "/check"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (theirs / c.name).string();
    std::vector<std::string> args = c.mode;
    args.insert(args.end(), {"/log", path});
    std::string errors;
    EXPECT_EQ(run(args, &errors), posixStatus(kExitInvalidCommandLine));
    const std::string line = "/log " + path + " refused: " + c.reason + "; exit 1639";
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    EXPECT_TRUE(logHolds(line)) << slurp(logFile());
    EXPECT_EQ(contentsOf(theirs), before);
    EXPECT_EQ(slurp(roots), "root's own bytes\n");
    // Nothing ran: no tool, no CA folder, no start line.
    EXPECT_TRUE(box.calls().empty());
    EXPECT_FALSE(fs::exists(caDir()));
    EXPECT_FALSE(logHolds("Ardentix 1.0.0"));
  }
}

// A "/log" at a new name in a folder of root's is created, and the next run
// appends to it; a log file of root's past 1 MiB is appended to as it is,
// never rolled over.
TEST_F(Quiet, ALogFileOfTheProgramsOwnIsCreatedAndAppendedToAndNeverRolledOver) {
  const fs::path deploy = box.root / "deploy";
  const fs::path named = deploy / "kestrune.log";
  fs::create_directories(deploy);
  EXPECT_EQ(run({"/quiet", "/check", "/log", named.string()}), posixStatus(kExitCheckNotTrusted));
  struct stat st {};
  ASSERT_EQ(::lstat(named.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(run({"/quiet", "/check", "/log", named.string()}), posixStatus(kExitCheckNotTrusted));
  const std::string text = slurp(named);
  const std::string start = "Ardentix 1.0.0, check, quiet";
  const auto first = text.find(start);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(start, first + 1), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(logFile()));

  const std::string big(kLogRollover + 10, 'o');
  spit(named, big);
  EXPECT_EQ(run({"/quiet", "/check", "/log", named.string()}), posixStatus(kExitCheckNotTrusted));
  const std::string grown = slurp(named);
  EXPECT_EQ(grown.substr(0, big.size()), big);
  EXPECT_NE(grown.find(start, big.size()), std::string::npos);
  EXPECT_EQ(testing_sandbox::namesIn(deploy), std::vector<std::string>{"kestrune.log"});
}

}  // namespace
