// The installed program's portable rules: which version is newer, and what
// its Apps & features entry says.
#include "installer/installed_program.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(InstalledProgram, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", 0},   {"1.0", "1.0.0.0", 0}, {"1.0.10", "1.0.9", 1},
      {"1.2.0", "1.10.0", -1}, {"2", "1.99.99", 1},   {"1.0.0.1", "1.0.0", 1},
      {"", "0.0", 0},          {"1.x.3", "1.0.3", 0}, {"1.0.0", "1.0.1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int order = compareVersions(c.a, c.b);
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order);
    const int reverse = compareVersions(c.b, c.a);
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.order);
  }
}

TEST(InstalledProgram, TheEntryNamesTheCopyAndItsSwitches) {
  const std::string copy = "C:\\Program Files (x86)\\Kestrune\\Ardentix.exe";
  std::map<std::string, std::variant<std::string, std::uint32_t>> values;
  for (const EntryValue& v : uninstallEntryFor(copy, "C:\\Program Files (x86)\\Kestrune", "1.2.3", 1500 * 1024 + 1))
    values[v.name] = v.data;
  using S = std::string;
  const std::map<std::string, std::variant<std::string, std::uint32_t>> expected = {
      {"DisplayName", S("Kestrune CA")},
      {"Publisher", S("Kestrune")},
      {"DisplayVersion", S("1.2.3")},
      {"DisplayIcon", copy},
      {"InstallLocation", S("C:\\Program Files (x86)\\Kestrune")},
      {"UninstallString", "\"" + copy + "\" /uninstall"},
      {"QuietUninstallString", "\"" + copy + "\" /uninstall /quiet"},
      {"EstimatedSize", std::uint32_t{1501}},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
  };
  EXPECT_EQ(values, expected);
}

}  // namespace
