// Where the installation finds the machine's folders: on Windows the system's
// answers alone (foldersFromSystem), on the POSIX stand-in its sandbox's
// variables (systemFolders).
#include <gtest/gtest.h>

#include "installer/run.hpp"
#include "installer/status.hpp"
#include "installer/system_folders.hpp"
#include "support/scoped_env.hpp"

namespace {

using testing_env::ScopedEnv;

// Compares field by field, so a failure shows which folder differs, and `what` tells which table
// row it came from. EXPECT_EQ doesn't stop at a mismatch, so the remaining fields and rows are
// still checked.
void expectFolders(const SystemFolders& got, const SystemFolders& want, const std::string& what) {
  EXPECT_EQ(got.drive, want.drive) << what;
  EXPECT_EQ(got.programData, want.programData) << what;
  EXPECT_EQ(got.programFilesX86, want.programFilesX86) << what;
  EXPECT_EQ(got.programFiles, want.programFiles) << what;
  EXPECT_EQ(got.windows, want.windows) << what;
}

// The initialiser follows the order drive, ProgramData, x86 Program Files, native Program Files,
// Windows. It serves as the expected result for a plain C: machine and as the base the
// programFilesRoots test modifies.
const SystemFolders kDefaultC{"C:\\", "C:\\ProgramData", "C:\\Program Files (x86)", "C:\\Program Files", "C:\\Windows"};

TEST(FoldersFromSystem, TakesTheSystemsAnswersAndFillsOnlyTheMissingOnesUnderItsDrive) {
  struct Case {
    const char* what;
    SystemFolderAnswers answers;
    SystemFolders want;
  } cases[] = {
      {"a 64-bit Windows on C:",
       {"C:\\Windows", "C:\\ProgramData", "C:\\Program Files (x86)", "C:\\Program Files"},
       kDefaultC},
      {"installed on D: with other names",
       {"D:\\WINNT", "D:\\Data", "D:\\Apps32", "D:\\Apps"},
       {"D:\\", "D:\\Data", "D:\\Apps32", "D:\\Apps", "D:\\WINNT"}},
      {"32-bit Windows: one Program Files",
       {"C:\\Windows", "C:\\ProgramData", "C:\\Program Files", "C:\\Program Files"},
       {"C:\\", "C:\\ProgramData", "C:\\Program Files", "C:\\Program Files", "C:\\Windows"}},
      {"no known folders: the layout under the Windows folder's drive",
       {"E:\\Windows", std::nullopt, std::nullopt, std::nullopt},
       {"E:\\", "E:\\ProgramData", "E:\\Program Files (x86)", "E:\\Program Files", "E:\\Windows"}},
      {"no answer at all: C:", {}, kDefaultC},
      {"empty and relative answers are no answers", {"C:\\Windows", "", "ProgramData", "\\Program Files"}, kDefaultC},
  };
  for (const Case& c : cases) expectFolders(foldersFromSystem(c.answers), c.want, c.what);
}

TEST(DriveOf, IsEverythingUpToTheFirstSeparator) {
  struct Case {
    std::string path, drive;
  } cases[] = {
      {"C:\\Windows", "C:\\"}, {"D:\\WINNT\\System32", "D:\\"},
      {"C:/Windows", "C:/"},   {"/sandbox/C", "/"},
      {"Windows", ""},         {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(driveOf(c.path), c.drive) << c.path;
}

TEST(ProgramFilesRoots, AreTheX86OneThenTheNativeOneEachOnce) {
  struct Case {
    const char* what;
    std::string x86, native;
    // The vector comparison is sensitive to order and length, so it checks that the x86 folder
    // comes first, that equal folders collapse into one and that an empty one is left out.
    std::vector<std::string> roots;
  } cases[] = {
      {"64-bit", "C:\\Program Files (x86)", "C:\\Program Files", {"C:\\Program Files (x86)", "C:\\Program Files"}},
      {"32-bit: the same folder", "C:\\Program Files", "C:\\Program Files", {"C:\\Program Files"}},
      {"one unknown", "", "C:\\Program Files", {"C:\\Program Files"}},
  };
  for (const Case& c : cases) {
    SystemFolders folders = kDefaultC;
    folders.programFilesX86 = c.x86;
    folders.programFiles = c.native;
    EXPECT_EQ(programFilesRoots(folders), c.roots) << c.what;
  }
}

// The stand-in's sandbox: SystemDrive (and SystemRoot for the Windows folder)
// from the environment, the rest laid out under that drive.
TEST(SystemFoldersOnPosix, ComeFromTheSandboxVariables) {
  struct Case {
    const char* what;
    // nullopt stands for a variable that is not set.
    std::optional<std::string> systemDrive, systemRoot;
    // The drive gains a trailing slash, so /box/C becomes /box/C/. SystemRoot changes the Windows
    // folder alone.
    SystemFolders want;
  } cases[] = {
      {"the sandbox's drive",
       "/box/C",
       std::nullopt,
       {"/box/C/", "/box/C/ProgramData", "/box/C/Program Files (x86)", "/box/C/Program Files", "/box/C/Windows"}},
      {"SystemRoot names the Windows folder",
       "/box/C",
       "/box/C/WINNT",
       {"/box/C/", "/box/C/ProgramData", "/box/C/Program Files (x86)", "/box/C/Program Files", "/box/C/WINNT"}},
      {"no SystemDrive: the root",
       std::nullopt,
       std::nullopt,
       {"/", "/ProgramData", "/Program Files (x86)", "/Program Files", "/Windows"}},
  };
  for (const Case& c : cases) {
    // Both guards must be named locals: an unnamed temporary would be destroyed before
    // systemFolders() reads the environment. They end with each iteration, before the next row
    // sets its own values.
    ScopedEnv drive("SystemDrive", c.systemDrive);
    ScopedEnv root("SystemRoot", c.systemRoot);
    expectFolders(systemFolders(), c.want, c.what);
  }
}

// A run's CA folder is under the ProgramData it is given, not under the drive.
TEST(RunFolders, TheCaFolderIsUnderTheGivenProgramData) {
  StatusRecord record(nullptr);
  SystemFolders folders = foldersUnder("/box/C/");
  // Moves ProgramData off the drive so the two sources can be told apart: a CA folder built from
  // the drive would be /box/C/ProgramData/Kestrune/CA and fail the checks below.
  folders.programData = "/box/Data";
  ::Run run(record, folders);
  EXPECT_EQ(run.caDir, "/box/Data/Kestrune/CA");
  EXPECT_EQ(run.caListFile, "/box/Data/Kestrune/CA/kestrune-ca-list.crt");
  // The drive still comes from the folders passed in, unaffected by the separate ProgramData.
  EXPECT_EQ(run.systemDrive, "/box/C/");
}

}  // namespace
