// The 64-bit twin under Wine with "/log FILE": a new file is made and the
// next run appends to it; what the program may not write to is refused with
// 1639 before anything runs, and nothing of it changes. How the runs are set
// up: support/twin.hpp.
//
// Wine keeps no security descriptors: every file reads as owned by the one
// account everything runs as (which the twin takes for Administrators), so
// a file of another account cannot be shown here; the unit table of
// judgeLogTarget and the Linux stand-in's runs show it. What Wine does show
// is the Windows layer's own part: the exclusive creation with the log's
// descriptor, the facts read through the handle (a second name, a folder),
// and the path forms refused before any open (a network path, a named
// stream).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/twin.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using testing_sandbox::slurp;
using testing_sandbox::spit;
using testing_wine::windowsPath;

class LogOption : public testing_twin::Twin {
 protected:
  static fs::path machineLog() { return systemDrive() / "ProgramData" / "Kestrune" / "logs" / "ardentix.log"; }

  // A silent check by the twin with "/log `path`": its Windows exit code, or
  // -1 when it did not end within three minutes.
  long long checkWithLog(const std::string& path) {
    auto run =
        testing_wine::start(testing_wine::program(), env(), display->display(), {"/check", "/quiet", "/log", path});
    auto code = run->exitCode(std::chrono::minutes(3));
    return code ? *code : -1;
  }
};

TEST_F(LogOption, ANewFileIsMadeAndTheNextRunAppendsToIt) {
  const fs::path named = box->root / "deploy" / "kestrune.log";
  fs::create_directories(named.parent_path());
  EXPECT_EQ(checkWithLog(windowsPath(named)), 1);
  EXPECT_EQ(checkWithLog(windowsPath(named)), 1);
  const std::string text = slurp(named);
  const std::string start = "Ardentix 1.0.0, check, quiet";
  const auto first = text.find(start);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(start, first + 1), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(machineLog()));
}

TEST_F(LogOption, WhatItMayNotWriteToIsRefusedBeforeAnythingRuns) {
  const fs::path folder = box->root / "theirs";
  const fs::path file = folder / "agent.exe";
  spit(file, std::string(1100 * 1000, 'A'));
  fs::create_hard_link(file, folder / "second-name.log");
  fs::create_directories(folder / "a-folder.log");
  const auto before = testing_sandbox::namesIn(folder);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {windowsPath(folder / "second-name.log"), "the file has 2 names (hard links)"},
      {windowsPath(folder / "a-folder.log"), "open "},
      {"\\\\localhost\\share\\kestrune.log", "a network or device path"},
      {windowsPath(file) + ":stream.log", "a ':' beyond the drive letter"},
      {windowsPath(file), "the file's name does not end in .log or .txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(checkWithLog(c.path), 1639);
    const std::string log = slurp(machineLog());
    EXPECT_NE(log.find("/log " + c.path + " refused: " + c.reason), std::string::npos) << log;
    EXPECT_NE(log.find("; exit 1639"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ardentix 1.0.0"), std::string::npos) << log;
    EXPECT_TRUE(box->calls().empty());
    EXPECT_EQ(testing_sandbox::namesIn(folder), before);
    EXPECT_EQ(fs::file_size(file), std::size_t{1100 * 1000});
    EXPECT_EQ(slurp(file), std::string(1100 * 1000, 'A'));
  }
}

}  // namespace
