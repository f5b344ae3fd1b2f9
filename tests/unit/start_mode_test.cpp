// What the command line opens the window on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/start_mode.hpp"

namespace {

TEST(StartMode, SwitchesPickTheScreen) {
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
      {{"/check", "--Check"}, "#check"},  // the same screen twice is that screen
      {{"/repair"}, "#repair"},
      {{"--REPAIR"}, "#repair"},
      {{"/repair", "/Repair"}, "#repair"},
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
      {{"/repair", "/quiet"}, StartMode::repair, true, false, std::nullopt},
      {{"--Quiet", "--repair"}, StartMode::repair, true, false, std::nullopt},
      {{"/repair"}, StartMode::repair, false, false, std::nullopt},
      {{"/repair", "/quiet", "/log", "r.log"}, StartMode::repair, true, false, "r.log"},
      {{"/quiet", "/quiet"}, StartMode::install, true, false, std::nullopt},
      {{"/quiet", "/log", "C:\\logs\\run.log"}, StartMode::install, true, false, "C:\\logs\\run.log"},
      {{"--log", "/quiet"}, StartMode::install, false, false, "/quiet"},  // the argument after /log is its file
      {{"/LOG", "/var/log/run.log", "--uninstall"}, StartMode::remove, false, false, "/var/log/run.log"},
      {{"/?"}, StartMode::install, false, true, std::nullopt},
      {{"--help", "/check"}, StartMode::check, false, true, std::nullopt},
      {{"/HELP"}, StartMode::install, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const StartOptions options = startOptions(c.args);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.logFile, c.log);
    EXPECT_EQ(options.refusal, "");
  }
}

// Whatever the program does not understand is refused, with the first reason
// found: a typo never turns into another run than the one asked for.
TEST(StartOptions, WhatMeansNothingIsRefused) {
  struct Case {
    std::vector<std::string_view> args;
    std::string refusal;
  } cases[] = {
      {{"--uninstal", "--quiet"}, "unknown switch: --uninstal"},
      {{"/quiet", "/q"}, "unknown switch: /q"},
      {{"-uninstall"}, "unknown switch: -uninstall"},
      {{"---uninstall"}, "unknown switch: ---uninstall"},
      {{"--uninstall=yes"}, "unknown switch: --uninstall=yes"},
      {{"/check/"}, "unknown switch: /check/"},
      {{"/quiet=yes"}, "unknown switch: /quiet=yes"},
      {{"--verbose", "/check"}, "unknown switch: --verbose"},
      {{"/"}, "unknown switch: /"},
      {{"--"}, "unknown switch: --"},
      {{"uninstall"}, "unexpected argument: uninstall"},
      {{"\\uninstall"}, "unexpected argument: \\uninstall"},
      {{"/quiet", ""}, "unexpected argument: "},
      {{"/check", "/uninstall"}, "two screens at once: /uninstall with another"},
      {{"--uninstall", "--quiet", "--check"}, "two screens at once: --check with another"},
      {{"/repair", "/uninstall"}, "two screens at once: /uninstall with another"},
      {{"/check", "--repair", "/quiet"}, "two screens at once: --repair with another"},
      {{"--repair", "/check"}, "two screens at once: /check with another"},
      {{"/repair=now"}, "unknown switch: /repair=now"},
      {{"repair"}, "unexpected argument: repair"},
      {{"/log"}, "/log needs the log file's path after it"},
      {{"/quiet", "--log"}, "--log needs the log file's path after it"},
      {{"/log", "a.log", "/log", "b.log"}, "/log is given twice"},
      {{"/help", "/bogus"}, "unknown switch: /bogus"},
      {{"/bogus", "/other"}, "unknown switch: /bogus"},  // the first reason
  };
  for (const Case& c : cases) EXPECT_EQ(startOptions(c.args).refusal, c.refusal) << testing::PrintToString(c.args);
}

TEST(StartOptions, HelpNamesEverySwitchAndCode) {
  const std::string text = helpText();
  for (const char* word : {"/uninstall", "/check", "/repair", "/quiet", "/log FILE", "/?", "/help", "--", "letter case",
                           "1603", "1618", "1639", "3010"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

}  // namespace
