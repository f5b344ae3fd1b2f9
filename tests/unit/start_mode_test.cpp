// What the command line opens the window on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/start_mode.hpp"

namespace {

TEST(StartMode, SwitchesPickTheScreenAndEverythingElseIsIgnored) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view fragment;
  } cases[] = {
      {{}, ""},
      {{"--uninstall"}, "#remove"},
      {{"/uninstall"}, "#remove"},
      {{"/UnInstall"}, "#remove"},
      {{"--check"}, "#check"},
      {{"/CHECK"}, "#check"},
      {{"--verbose", "install", "/check"}, "#check"},
      {{"--check", "--uninstall"}, "#check"},  // the first one decides
      {{"uninstall", "-uninstall", "---uninstall", "--uninstall=yes", "\\uninstall", "/check/"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(entryFragment(startMode(c.args)), c.fragment) << testing::PrintToString(c.args);
}

}  // namespace

namespace {

TEST(StartOptions, QuietHelpAndLogSwitchesInAnyCase) {
  struct Case {
    std::vector<std::string_view> args;
    StartMode mode;
    bool quiet;
    bool help;
    std::optional<std::string> log;
  } cases[] = {
      {{}, StartMode::install, false, false, std::nullopt},
      {{"/quiet"}, StartMode::install, true, false, std::nullopt},
      {{"--QUIET"}, StartMode::install, true, false, std::nullopt},
      {{"/Quiet", "/uninstall"}, StartMode::remove, true, false, std::nullopt},
      {{"/uninstall", "/quiet"}, StartMode::remove, true, false, std::nullopt},
      {{"--check", "--quiet"}, StartMode::check, true, false, std::nullopt},
      {{"/quiet", "/log", "C:\\logs\\run.log"}, StartMode::install, true, false, "C:\\logs\\run.log"},
      {{"--log", "/quiet"}, StartMode::install, false, false, "/quiet"},  // the argument after /log is its file
      {{"/log"}, StartMode::install, false, false, std::nullopt},         // no file: ignored
      {{"/?"}, StartMode::install, false, true, std::nullopt},
      {{"--help", "/check"}, StartMode::check, false, true, std::nullopt},
      {{"quiet", "-quiet", "/quiet=yes", "/q", "--verbose"}, StartMode::install, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const StartOptions options = startOptions(c.args);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.logFile, c.log);
  }
}

TEST(StartOptions, HelpNamesEverySwitchAndCode) {
  const std::string text = helpText();
  for (const char* word : {"/uninstall", "/check", "/quiet", "/log FILE", "/?", "1603", "1618", "1639", "3010"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

}  // namespace
