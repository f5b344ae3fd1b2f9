// Path joining and cleaning, under the Windows rules the product uses and the
// POSIX ones of the stand-in.
#include <gtest/gtest.h>

#include "installer/paths.hpp"

namespace {

TEST(JoinPath, WindowsRules) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    const char* joined;
  } cases[] = {
      {{"C:\\", "ProgramData", "Kestrune", "CA"}, "C:\\ProgramData\\Kestrune\\CA"},
      {{"\\", "ProgramData", "Kestrune", "CA"}, "\\ProgramData\\Kestrune\\CA"},  // SystemDrive unset
      {{"C:\\ProgramData\\Kestrune\\CA", "kestrune-ca-list.crt"},
       "C:\\ProgramData\\Kestrune\\CA\\kestrune-ca-list.crt"},
      {{"C:\\", "Program Files (x86)", "Mozilla Firefox", "defaults", "pref"},
       "C:\\Program Files (x86)\\Mozilla Firefox\\defaults\\pref"},
      {{"", "Degoo", "jre"}, "Degoo\\jre"},  // LOCALAPPDATA unset: relative
      {{"C:\\Users\\u\\AppData\\Local\\", "", "Google", "Drive"}, "C:\\Users\\u\\AppData\\Local\\Google\\Drive"},
      {{"C:/Users//u/./AppData", "..", "x"}, "C:\\Users\\u\\x"},
      {{"C:\\", "..", "a"}, "C:\\a"},
      {{"\\\\server\\share", "dir", "f"}, "\\\\server\\share\\dir\\f"},
      {{"a", "..", ".."}, ".."},
      {{"", ""}, ""},
  };
  for (auto& c : cases) EXPECT_EQ(joinPathWith('\\', c.elements), c.joined);
}

TEST(JoinPath, PosixRules) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    const char* joined;
  } cases[] = {
      {{"/tmp/box/C/", "ProgramData", "Kestrune", "CA"}, "/tmp/box/C/ProgramData/Kestrune/CA"},
      {{"/", "ProgramData"}, "/ProgramData"},
      {{"", "Google", "Drive"}, "Google/Drive"},
      {{"/a//b/", "./c", "../d"}, "/a/b/d"},
      {{"/..", "x"}, "/x"},
      {{"a\\b", "c"}, "a\\b/c"},  // a backslash is an ordinary character here
  };
  for (auto& c : cases) EXPECT_EQ(joinPathWith('/', c.elements), c.joined);
}

// A path split into the folder that holds it and its name there, as the
// folder routines open a parent and look up a name in it.
TEST(PathParts, ParentAndNameUnderBothRules) {
  struct Case {
    char separator;
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {'\\', "C:\\ProgramData\\Kestrune\\CA", "C:\\ProgramData\\Kestrune", "CA"},
      {'\\', "C:\\Program Files (x86)/Kestrune", "C:\\Program Files (x86)", "Kestrune"},
      {'\\', "C:\\Kestrune", "C:\\", "Kestrune"},
      {'\\', "\\\\server\\share\\Kestrune", "\\\\server\\share", "Kestrune"},
      {'\\', "\\Kestrune", "\\", "Kestrune"},
      {'\\', "Kestrune", ".", "Kestrune"},
      {'/', "/tmp/box/C/ProgramData/Kestrune", "/tmp/box/C/ProgramData", "Kestrune"},
      {'/', "/Kestrune", "/", "Kestrune"},
      {'/', "Kestrune", ".", "Kestrune"},
      {'/', "a\\b/c\\d", "a\\b", "c\\d"},  // a backslash is an ordinary character here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parentPathWith(c.separator, c.path), c.parent);
    EXPECT_EQ(baseNameWith(c.separator, c.path), c.name);
  }
}

TEST(CleanFilePath, IsIdempotent) {
  for (const char* p : {"C:\\a\\..\\..\\b", "\\\\h\\s\\..\\x", "a/./b/../../..", "C:", "C:..\\x", "/", "."}) {
    for (char sep : {'\\', '/'}) {
      std::string once = cleanFilePath(p, sep);
      EXPECT_EQ(cleanFilePath(once, sep), once) << p;
    }
  }
}

}  // namespace
