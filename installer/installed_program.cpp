#include "installer/installed_program.hpp"

namespace {

// The next dotted part of `v` from `at` as a number, and `at` past it.
std::uint64_t nextPart(std::string_view v, std::size_t& at) {
  std::uint64_t n = 0;
  bool digits = true;
  while (at < v.size() && v[at] != '.') {
    const char c = v[at++];
    if (c < '0' || c > '9') digits = false;
    if (digits && n < (std::uint64_t{1} << 48)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (at < v.size()) ++at;  // the dot
  return digits ? n : 0;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    const std::uint64_t x = nextPart(a, i);
    const std::uint64_t y = nextPart(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<EntryValue> uninstallEntryFor(const std::string& copy, const std::string& folder,
                                          const std::string& version, std::uint64_t bytes) {
  const std::string quoted = "\"" + copy + "\"";
  return {
      {"DisplayName", std::string("Kestrune CA")},
      {"Publisher", std::string("Kestrune")},
      {"DisplayVersion", version},
      {"DisplayIcon", copy},
      {"InstallLocation", folder},
      {"UninstallString", quoted + " /uninstall"},
      {"QuietUninstallString", quoted + " /uninstall /quiet"},
      {"EstimatedSize", static_cast<std::uint32_t>((bytes + 1023) / 1024)},  // in KiB
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
  };
}

std::string activeSetupStubPath(const std::string& companion, PerUserStep step) {
  return "\"" + companion + "\" " + (step == PerUserStep::install ? "/install" : "/uninstall");
}

std::vector<EntryValue> activeSetupEntryFor(const std::string& companion, PerUserStep step, const std::string& version,
                                            const std::string& bundle) {
  return {
      {"", std::string("Kestrune CA")},  {"Version", version},
      {"IsInstalled", std::uint32_t{1}}, {"StubPath", activeSetupStubPath(companion, step)},
      {kActiveSetupBundleValue, bundle},
  };
}

std::string nextActiveSetupVersion(const std::optional<std::string>& current) {
  constexpr std::string_view prefix = "1,0,0,";
  std::uint64_t last = 0;
  if (current && current->rfind(prefix, 0) == 0 && current->size() > prefix.size() &&
      current->size() - prefix.size() <= 9 &&
      current->find_first_not_of("0123456789", prefix.size()) == std::string::npos)
    last = std::stoull(current->substr(prefix.size()));
  return std::string(prefix) + std::to_string(last + 1);
}
