// What a silent run's exit code says, and the log file's roll-over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/exit_codes.hpp"
#include "installer/install.hpp"
#include "installer/log_file.hpp"
#include "installer/status.hpp"
#include "support/sandbox.hpp"

namespace {

TEST(ExitCode, OfARun) {
  struct Case {
    std::string what;
    std::string error;
    bool restartNeeded;
    int code;
  };
  const Case cases[] = {
      {"done", "", false, kExitDone},
      {"done, a client left closed", "", true, kExitRestartNeeded},
      {"download", kErrorDownload, false, kExitFailed},
      {"installation", kErrorInstall, false, kExitFailed},
      {"removal", kErrorRemove, true, kExitFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallationInfo info;
    info.Error = c.error;
    info.RestartNeeded = c.restartNeeded;
    info.Finish = true;
    EXPECT_EQ(runExitCode(info), c.code);
  }
  EXPECT_EQ(kExitFailed, 1603);
  EXPECT_EQ(kExitBusy, 1618);
  EXPECT_EQ(kExitInvalidCommandLine, 1639);
  EXPECT_EQ(kExitRestartNeeded, 3010);
}

TEST(ExitCode, OfACheckCountsOnlyStoresOnTheMachine) {
  using S = StoreState;
  struct Case {
    std::vector<S> states;
    int code;
  };
  const Case cases[] = {
      {{S::trusted, S::trusted}, kExitCheckTrusted},
      {{S::trusted, S::absent, S::absent}, kExitCheckTrusted},
      {{S::trusted, S::notTrusted, S::absent}, kExitCheckNotTrusted},
      {{S::notTrusted, S::absent}, kExitCheckNotTrusted},
  };
  for (const Case& c : cases) {
    std::vector<StoreCheck> checks;
    for (S s : c.states) checks.push_back({"store", s});
    EXPECT_EQ(checkExitCode(checks), c.code) << testing::PrintToString(c.states.size());
  }
}

TEST(LogFile, AppendsDatedLinesAndRollsOverOnceItPassesTheLimit) {
  testing_sandbox::Sandbox box;
  const auto path = box.root / "logs" / "ardentix.log";
  std::filesystem::create_directories(path.parent_path());
  LogFile log(path.string());
  log.write("first");
  std::string text = testing_sandbox::slurp(path);
  ASSERT_EQ(text.size(), std::string("2026/12/15 06:00:00 first\n").size()) << text;
  EXPECT_TRUE(text.ends_with(" first\n")) << text;

  // Just under the limit: no roll-over yet; once over it, the next line starts a new file.
  testing_sandbox::spit(path, std::string(kLogRollover - 1, 'x'));
  log.write("still here");
  EXPECT_FALSE(std::filesystem::exists(rolledLogPath(path.string())));
  log.write("new file");
  EXPECT_EQ(rolledLogPath(path.string()), (box.root / "logs" / "ardentix.1.log").string());
  const std::string rolled = testing_sandbox::slurp(box.root / "logs" / "ardentix.1.log");
  EXPECT_EQ(rolled.size(),
            kLogRollover - 1 + text.size() - std::string(" first\n").size() + std::string(" still here\n").size());
  const std::string fresh = testing_sandbox::slurp(path);
  EXPECT_TRUE(fresh.ends_with(" new file\n")) << fresh;
  EXPECT_EQ(fresh.find('x'), std::string::npos);
  // The older generation is replaced by the next roll-over, never piled up.
  testing_sandbox::spit(path, std::string(kLogRollover, 'y'));
  log.write("again");
  EXPECT_EQ(testing_sandbox::slurp(box.root / "logs" / "ardentix.1.log").substr(0, 1), "y");
}

}  // namespace
