// What the command line opens the window on.
#include <gtest/gtest.h>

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
