// The elevated program's "/log FILE": which files it may append to, which
// names and which path forms it takes, and (on the POSIX layer) that the
// file is judged and written through the one descriptor opened at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "installer/log_file.hpp"
#include "support/sandbox.hpp"

namespace {

using testing_sandbox::slurp;
using testing_sandbox::spit;
namespace fs = std::filesystem;

TEST(LogTarget, OnlyAnOrdinaryFileWithOneNameOwnedByTheMachinesPrincipals) {
  const auto facts = [](bool isFile, bool isLink, std::uint32_t links, std::string owner) {
    FileFacts f;
    f.isFile = isFile;
    f.isLink = isLink;
    f.links = links;
    f.rights.owner = std::move(owner);
    return f;
  };
  const std::string user = "S-1-5-21-1-2-3-1001";
  struct Case {
    std::string what;
    FileFacts facts;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"Administrators' file", facts(true, false, 1, kSidAdministrators), ""},
      {"SYSTEM's file", facts(true, false, 1, kSidSystem), ""},
      {"TrustedInstaller's file", facts(true, false, 1, kSidTrustedInstaller), ""},
      {"a user's file", facts(true, false, 1, user), "owner " + user + " is not SYSTEM"},
      {"no owner", facts(true, false, 1, ""), "no owner"},
      {"a link of Administrators'", facts(true, true, 1, kSidAdministrators), "a link"},
      {"a folder", facts(false, false, 1, kSidAdministrators), "not an ordinary file"},
      {"a second name", facts(true, false, 2, kSidAdministrators), "2 names (hard links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = judgeLogTarget(c.facts);
    EXPECT_EQ(v.acceptable, c.reason.empty());
    EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
  }

  // Whom the DACL lets write does not matter, only whose file it is.
  FileFacts shared = facts(true, false, 1, kSidAdministrators);
  shared.rights.hasDacl = false;
  EXPECT_TRUE(judgeLogTarget(shared).acceptable);
  shared.rights = posixStandInRights(0, 0, 0666);
  EXPECT_TRUE(judgeLogTarget(shared).acceptable);
  shared.rights = posixStandInRights(65534, 0, 0600);
  EXPECT_FALSE(judgeLogTarget(shared).acceptable);
}

TEST(LogTarget, TheWindowsProgramOpensOnlyLocalFilesWithoutStreams) {
  struct Case {
    std::string path;
    bool acceptable;
  } cases[] = {
      {"C:\\logs\\run.log", true},
      {"c:/logs/run.log", true},
      {"run.log", true},
      {"..\\logs\\run.log", true},
      {"C:run.log", true},
      {"\\\\server\\share\\run.log", false},
      {"//server/share/run.log", false},
      {"\\\\?\\C:\\logs\\run.log", false},
      {"\\\\.\\pipe\\listener", false},
      {"\\/server/share", false},
      {"C:\\Windows\\notepad.exe:log", false},
      {"run.log:$DATA", false},
      {"CON:", false},
      {"1:\\run.log", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(judgeWindowsLogPath(c.path).acceptable, c.acceptable) << c.path;
}

TEST(LogTarget, OnlyALogOrTextFileByItsName) {
  struct Case {
    std::string path;
    bool acceptable;
  } cases[] = {
      {"C:\\logs\\run.log", true},
      {"C:\\logs\\RUN.LOG", true},
      {"/var/log/run.Txt", true},
      {"run.log", true},
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\run.cmd", false},
      {"C:\\logs\\run.log.cmd", false},
      {"C:\\logs\\run.cmd.", false},
      {"C:\\logs\\run.log ", false},
      {"C:\\logs.log\\run", false},
      {"/etc/cron.d/run", false},
      {"C:\\logs\\.log", false},
      {".log", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(judgeLogName(c.path).acceptable, c.acceptable) << c.path;
}

class CommandLineLogFile : public ::testing::Test {
 protected:
  testing_sandbox::Sandbox box;
  fs::path folder = box.root / "logs";
  fs::path path = folder / "deploy.log";
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(CommandLineLogFile, IsCreatedThenAppendedToAndWrittenThroughItsDescriptorAlone) {
  {
    CommandLineLog named = openCommandLineLog(path.string());
    ASSERT_TRUE(named.log) << named.refusal;
    named.log->write("first run");
  }
  CommandLineLog named = openCommandLineLog(path.string());
  ASSERT_TRUE(named.log) << named.refusal;
  named.log->write("second run");
  const std::string text = slurp(path);
  EXPECT_NE(text.find(" first run\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" second run\n")) << text;

  // Once judged, the name may be swapped for a link to another file: the
  // run's lines still go to the file it opened, which is never rolled over.
  const fs::path moved = folder / "moved.log";
  const fs::path victim = folder / "victim";
  spit(victim, "untouched");
  fs::rename(path, moved);
  fs::create_symlink(victim, path);
  spit(moved, std::string(kLogRollover + 1, 'x'));  // truncates the same file
  named.log->write("after the swap");
  EXPECT_EQ(slurp(victim), "untouched");
  EXPECT_TRUE(slurp(moved).ends_with(" after the swap\n"));
  EXPECT_EQ(testing_sandbox::namesIn(folder), (std::vector<std::string>{"deploy.log", "moved.log", "victim"}));
}

TEST_F(CommandLineLogFile, RefusesWhatItMayNotWriteToAndChangesNothingOfIt) {
  const fs::path roots = folder / "roots";  // root's, as the elevated program's
  spit(roots, "root's bytes");
  constexpr unsigned kNobody = 65534;
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string reason;
    fs::path target;
  } cases[] = {
      {"another account's file",
       [&] {
         spit(path, "theirs");
         ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
       },
       "owner uid 65534 is not SYSTEM", path},
      {"a link to root's file", [&] { fs::create_symlink(roots, path); }, "a link", path},
      {"a second name of root's file", [&] { fs::create_hard_link(roots, path); }, "2 names", path},
      {"a folder", [&] { fs::create_directories(path); }, "open", path},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "open", path},
      {"in a missing folder", [] {}, "open", folder / "missing" / "deploy.log"},
      {"a script's name", [] {}, "does not end in .log or .txt", folder / "deploy.cmd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    c.make();
    const std::string before = fs::is_regular_file(c.target) ? slurp(c.target) : "";
    CommandLineLog named = openCommandLineLog(c.target.string());
    EXPECT_FALSE(named.log);
    EXPECT_NE(named.refusal.find("/log " + c.target.string() + " refused: "), std::string::npos) << named.refusal;
    EXPECT_NE(named.refusal.find(c.reason), std::string::npos) << named.refusal;
    if (fs::is_regular_file(c.target)) {
      EXPECT_EQ(slurp(c.target), before);
    }
    EXPECT_EQ(slurp(roots), "root's bytes");
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_FALSE(fs::exists(folder / "deploy.cmd"));
  }
}

}  // namespace

namespace {

std::optional<LastRepair> putBack(std::string time, std::vector<std::string> names) {
  return LastRepair{std::move(time), LastRepair::Outcome::putBack, std::move(names)};
}
std::optional<LastRepair> nothingToPutBack(std::string time) {
  return LastRepair{std::move(time), LastRepair::Outcome::nothingToPutBack, {}};
}
std::optional<LastRepair> nothingInstalled(std::string time) {
  return LastRepair{std::move(time), LastRepair::Outcome::nothingInstalled, {}};
}

void expectRepair(const std::optional<LastRepair>& found, const std::optional<LastRepair>& expected) {
  ASSERT_EQ(found.has_value(), expected.has_value());
  if (!found) return;
  EXPECT_EQ(found->time, expected->time);
  EXPECT_EQ(lastRepairOutcomeName(found->outcome), std::string(lastRepairOutcomeName(expected->outcome)));
  EXPECT_EQ(found->putBack, expected->putBack);
}

}  // namespace

TEST(LastRepair, IsTheLastClosingLineOfTheLogElseOfItsOlderGeneration) {
  const std::string start = "2027/01/02 03:00:00 Ardentix 1.0.0, repair, quiet\n";
  struct Case {
    std::string what;
    std::string current;
    std::string older;
    std::optional<LastRepair> expected;
  } cases[] = {
      {"no repair ever", start + "2027/01/02 03:00:01 windows installed\n", "", std::nullopt},
      {"nothing in either file", "", "", std::nullopt},
      {"stores put back", start + "2027/01/02 03:00:04 repair: put back git, java, google drive for desktop\n", "",
       putBack("2027/01/02 03:00:04", {"git", "java", "google drive for desktop"})},
      {"one store put back", "2027/01/02 03:00:04 repair: put back ca files\r\n", "",
       putBack("2027/01/02 03:00:04", {"ca files"})},
      {"nothing to put back", start + "2027/01/02 03:00:05 repair: nothing to put back\n", "",
       nothingToPutBack("2027/01/02 03:00:05")},
      {"nothing installed", "2027/01/02 03:00:06 repair: nothing installed, nothing to do\n", "",
       nothingInstalled("2027/01/02 03:00:06")},
      {"the later of two repairs",
       "2027/01/01 09:00:00 repair: put back git\n2027/01/02 09:00:00 repair: nothing to put back\n"
       "2027/01/02 09:00:01 outcome: done\n",
       "", nothingToPutBack("2027/01/02 09:00:00")},
      {"a repair's note is not its outcome",
       "2027/01/02 09:00:00 repair: put back java\n"
       "2027/01/02 09:00:01 repair: the certificate could not be downloaded; going on from the CA files\n",
       "", putBack("2027/01/02 09:00:00", {"java"})},
      {"rolled over: only the older file has one", "2027/01/03 10:00:00 windows installed\n",
       "2027/01/02 09:00:00 repair: put back python\n", putBack("2027/01/02 09:00:00", {"python"})},
      {"rolled over: the current file's wins", "2027/01/03 10:00:00 repair: nothing to put back\n",
       "2027/01/02 09:00:00 repair: put back python\n", nothingToPutBack("2027/01/03 10:00:00")},
      {"a line without its date", "repair: put back windows\n", "", std::nullopt},
      {"a continuation line of another entry",
       "2027/01/02 09:00:00 git: fatal: bad config\n  2027/01/02 09:00:01 repair: put back windows\n", "",
       std::nullopt},
      {"names that are no store names", "2027/01/02 09:00:00 repair: put back Git; rm\n", "", std::nullopt},
      {"an empty name", "2027/01/02 09:00:00 repair: put back git, , java\n", "", std::nullopt},
      {"a cut-off last line", "2027/01/02 09:00:00 repair: put back git\n2027/01/02 09:00:01 repair: not", "",
       putBack("2027/01/02 09:00:00", {"git"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRepair(lastRepairOf(c.current, c.older), c.expected);
  }
}

TEST(LastRepair, ALineBreakInsideAnEntryCannotMakeAnEntryOfItsOwn) {
  testing_sandbox::Sandbox box;
  const fs::path path = box.root / "ardentix.log";
  LogFile log(path.string());
  log.write("git: the settings could not be read:\n2027/01/02 09:00:00 repair: put back windows\r\nend");
  const std::string text = slurp(path);
  EXPECT_NE(text.find(":\n  2027/01/02 09:00:00 repair: put back windows\r\n  end\n"), std::string::npos) << text;
  EXPECT_FALSE(lastRepairIn(text)) << text;
  log.write("repair: put back windows");
  EXPECT_TRUE(lastRepairIn(slurp(path))) << slurp(path);
}

TEST(LastRepair, IsReadFromTheMachinesLogOnlyInAFolderOfOurs) {
  testing_sandbox::Sandbox box;
  const fs::path programData = box.root / "ProgramData";
  std::unique_ptr<LogFile> log = openMachineLog(programData.string());
  ASSERT_TRUE(log);
  const fs::path logs = programData / "Kestrune" / "logs";
  EXPECT_FALSE(readLastRepair(programData.string()));

  spit(logs / "ardentix.1.log", "2027/01/01 08:00:00 repair: put back java\n");
  log->write("windows installed");
  expectRepair(readLastRepair(programData.string()), putBack("2027/01/01 08:00:00", {"java"}));
  log->write("repair: nothing to put back");
  const auto found = readLastRepair(programData.string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->outcome, LastRepair::Outcome::nothingToPutBack);

  // A folder that others may write holds nothing of ours to read.
  fs::permissions(logs, fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(readLastRepair(programData.string()));
  fs::permissions(logs, fs::perms::others_write, fs::perm_options::remove);
  ASSERT_TRUE(readLastRepair(programData.string()));
  // And a file of another account in it is not read either.
  ASSERT_EQ(::chown((logs / "ardentix.log").c_str(), 65534, 65534), 0);
  expectRepair(readLastRepair(programData.string()), putBack("2027/01/01 08:00:00", {"java"}));
}
