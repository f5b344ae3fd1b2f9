// The installed program's portable rules: which version is newer, what its
// Apps & features entry says, and what the Active Setup entry says and how
// its version goes up.
#include "installer/installed_program.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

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

TEST(InstalledProgram, TheActiveSetupEntryStartsTheCompanionForEachStep) {
  const std::string companion = "C:\\Program Files (x86)\\Kestrune\\ArdentixUser.exe";
  using S = std::string;
  using Values = std::map<std::string, std::variant<std::string, std::uint32_t>>;
  for (const auto& [step, stub, bundle] :
       {std::tuple{PerUserStep::install, S("\"") + companion + "\" /install", S("0c0ffee0-42")},
        std::tuple{PerUserStep::uninstall, S("\"") + companion + "\" /uninstall", S()}}) {
    SCOPED_TRACE(stub);
    Values values;
    for (const EntryValue& v : activeSetupEntryFor(companion, step, "1,0,0,7", bundle)) values[v.name] = v.data;
    EXPECT_EQ(values, (Values{{"", S("Kestrune CA")},
                              {"Version", S("1,0,0,7")},
                              {"IsInstalled", std::uint32_t{1}},
                              {"StubPath", stub},
                              {"KestruneBundle", bundle}}));
    EXPECT_EQ(activeSetupStubPath(companion, step), stub);
  }
}

// Windows runs the companion again for a user whose version is lower: every
// raise goes up in the last part; what is not a version of ours starts anew.
TEST(InstalledProgram, TheActiveSetupVersionGoesUpInItsLastPart) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "1,0,0,1"},
      {"1,0,0,1", "1,0,0,2"},
      {"1,0,0,9", "1,0,0,10"},
      {"1,0,0,41", "1,0,0,42"},
      {"", "1,0,0,1"},
      {"1,0,0,", "1,0,0,1"},
      {"1,0,0,x", "1,0,0,1"},
      {"2,0,0,5", "1,0,0,1"},
      {"1,0,0,-3", "1,0,0,1"},
      {"1,0,0,9999999999", "1,0,0,1"},
      {"1,0,0,999999999", "1,0,0,1000000000"},
  };
  for (const auto& [current, next] : cases)
    EXPECT_EQ(nextActiveSetupVersion(current), next) << current.value_or("none");
}

}  // namespace
