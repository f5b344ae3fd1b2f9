// The installed program's portable rules: which version is newer, what its
// Apps & features entry says, and what the Active Setup entry says and how
// its version goes up.
#include "installer/installed_program.hpp"

#include <gtest/gtest.h>

#include <cstring>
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
      {"ModifyPath", "\"" + copy + "\" /repair"},
      {"NoModify", std::uint32_t{0}},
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

// ---- the running image against its file -------------------------------------

// A small PE32+ file: a code section holding one absolute pointer (to .data)
// that its base relocation names, a data section the image writes, and the
// relocations.
constexpr std::uint64_t kPreferredBase = 0x140000000;
constexpr std::size_t kPointerInImage = 0x1010;

void put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string smallPeFile() {
  std::string f(0x800, '\0');
  f.replace(0, 2, "MZ");
  put(f, 0x3C, 0x40, 4);
  f.replace(0x40, 4, std::string("PE\0\0", 4));
  put(f, 0x44, 0x8664, 2);        // Machine
  put(f, 0x46, 3, 2);             // NumberOfSections
  put(f, 0x48, 0x5F5E100, 4);     // TimeDateStamp
  put(f, 0x54, 112 + 16 * 8, 2);  // SizeOfOptionalHeader
  constexpr std::size_t optional = 0x58;
  put(f, optional, 0x20b, 2);
  put(f, optional + 24, kPreferredBase, 8);
  put(f, optional + 56, 0x4000, 4);           // SizeOfImage
  put(f, optional + 60, 0x200, 4);            // SizeOfHeaders
  put(f, optional + 108, 16, 4);              // NumberOfRvaAndSizes
  put(f, optional + 112 + 8 * 5, 0x3000, 4);  // the base relocations
  put(f, optional + 112 + 8 * 5 + 4, 12, 4);
  struct Section {
    const char* name;
    std::uint32_t address, size, fileAt, flags;
  };
  const Section sections[] = {{".text", 0x1000, 0x100, 0x200, 0x60000020},
                              {".data", 0x2000, 0x100, 0x400, 0xC0000040},
                              {".reloc", 0x3000, 12, 0x600, 0x42000040}};
  std::size_t at = optional + 112 + 16 * 8;
  for (const Section& s : sections) {
    f.replace(at, std::strlen(s.name), s.name);
    put(f, at + 8, s.size, 4);
    put(f, at + 12, s.address, 4);
    put(f, at + 16, 0x200, 4);
    put(f, at + 20, s.fileAt, 4);
    put(f, at + 36, s.flags, 4);
    at += 40;
  }
  for (std::size_t i = 0; i < 0x100; ++i) f[0x200 + i] = static_cast<char>(0x90 + i % 7);
  put(f, 0x210, kPreferredBase + 0x2000, 8);
  for (std::size_t i = 0; i < 0x100; ++i) f[0x400 + i] = static_cast<char>(i);
  put(f, 0x600, 0x1000, 4);  // the block's page, its size, one DIR64 entry
  put(f, 0x604, 12, 4);
  put(f, 0x608, 0xA010, 2);
  return f;
}

// The file as a loader lays it out at `base`: the headers with ImageBase set
// to where it lies, each section at its address, the pointer moved.
std::string loadedAt(const std::string& f, std::uint64_t base) {
  std::string image(0x4000, '\0');
  image.replace(0, 0x200, f.substr(0, 0x200));
  put(image, 0x58 + 24, base, 8);
  image.replace(0x1000, 0x100, f.substr(0x200, 0x100));
  image.replace(0x2000, 0x100, f.substr(0x400, 0x100));
  image.replace(0x3000, 12, f.substr(0x600, 12));
  put(image, kPointerInImage, base + 0x2000, 8);
  return image;
}

TEST(InstalledProgram, TheRunningImageMatchesOnlyTheFileItWasLoadedFrom) {
  const std::string original = smallPeFile();
  using Change = void (*)(std::string & file, std::string & image);
  const struct {
    const char* name;
    std::uint64_t base;
    Change change;
    std::optional<std::string> mismatch;
  } cases[] = {
      {"at its preferred base", kPreferredBase, [](std::string&, std::string&) {}, std::nullopt},
      {"moved, its pointer relocated", kPreferredBase + 0x7FF0000, [](std::string&, std::string&) {}, std::nullopt},
      {"its data written since", kPreferredBase, [](std::string&, std::string& image) { image[0x2010] ^= 0x5A; },
       std::nullopt},
      {"another program's code", kPreferredBase, [](std::string& file, std::string&) { file[0x2F0] ^= 0x01; },
       "section .text differs"},
      {"moved, its pointer not relocated", kPreferredBase + 0x10000,
       [](std::string&, std::string& image) { put(image, kPointerInImage, kPreferredBase + 0x2000, 8); },
       "section .text differs"},
      {"another build's time stamp", kPreferredBase, [](std::string& file, std::string&) { file[0x48] ^= 0x01; },
       "the headers differ"},
      {"a relocation of an unknown kind", kPreferredBase,
       [](std::string& file, std::string&) { put(file, 0x608, 0x5010, 2); }, "base relocations not understood"},
      {"not a PE file", kPreferredBase, [](std::string& file, std::string&) { file.resize(0x30); }, "not a PE file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = original;
    std::string image = loadedAt(original, c.base);
    c.change(file, image);
    EXPECT_EQ(imageMismatch(file, reinterpret_cast<const unsigned char*>(image.data()), c.base), c.mismatch);
  }
}

}  // namespace
