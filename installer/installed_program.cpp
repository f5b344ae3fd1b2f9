#include "installer/installed_program.hpp"

#include <algorithm>

#include "installer/companion.hpp"
#include "installer/paths.hpp"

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

std::string installedProgramFolder(const std::string& programFilesX86) {
  return joinPath({programFilesX86, "Kestrune"});
}
std::string installedCopyPath(const std::string& programFilesX86) {
  return joinPath({installedProgramFolder(programFilesX86), "Ardentix.exe"});
}
std::string installedCompanionPath(const std::string& programFilesX86) {
  return joinPath({installedProgramFolder(programFilesX86), kCompanionName});
}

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
      // Apps & features' Modify (Programs and Features' Change) runs
      // ModifyPath: for an entry that Windows Installer did not write it is
      // the one command besides the removal that Windows starts, so the
      // repair goes there. The Repair button Windows offers only for its
      // Installer's entries stays off (NoRepair).
      {"ModifyPath", quoted + " /repair"},
      {"NoModify", std::uint32_t{0}},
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

namespace {

// Little-endian fields of a PE file, read within bounds: nothing past the end.
struct PeView {
  std::string_view bytes;
  std::optional<std::uint64_t> field(std::size_t at, std::size_t width) const {
    if (at > bytes.size() || width > bytes.size() - at) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = width; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
    return n;
  }
};

constexpr std::size_t kPageSize = 0x1000;  // the least of what a loader maps of the headers
constexpr std::uint32_t kSectionWritten = 0x80000000;
constexpr std::size_t kRelocationDirectory = 5;
constexpr std::size_t kImportAddressDirectory = 12;

struct PeLayout {
  std::size_t imageBaseAt = 0;  // the ImageBase field's offset in the headers
  std::size_t imageBaseWidth = 0;
  std::uint64_t imageBase = 0;
  std::size_t headersSize = 0;
  std::size_t imageSize = 0;
  std::size_t directoriesAt = 0;
  std::size_t directoryCount = 0;
  struct Section {
    std::string name;
    std::size_t address = 0;
    std::size_t size = 0;  // of the file's data that lands in the image
    std::size_t fileOffset = 0;
    bool written = false;
  };
  std::vector<Section> sections;
};

std::optional<PeLayout> peLayout(const PeView& pe, std::string& why) {
  PeLayout l;
  const auto peAt = pe.field(0x3C, 4);
  if (pe.bytes.substr(0, 2) != "MZ" || !peAt || *peAt > pe.bytes.size() ||
      pe.bytes.substr(static_cast<std::size_t>(*peAt), 4) != std::string_view("PE\0\0", 4)) {
    why = "not a PE file";
    return std::nullopt;
  }
  const std::size_t fileHeader = static_cast<std::size_t>(*peAt) + 4;
  const auto sectionCount = pe.field(fileHeader + 2, 2);
  const auto optionalSize = pe.field(fileHeader + 16, 2);
  const std::size_t optional = fileHeader + 20;
  const auto magic = pe.field(optional, 2);
  if (!sectionCount || !optionalSize || !magic || (*magic != 0x10b && *magic != 0x20b)) {
    why = "no optional header of a known kind";
    return std::nullopt;
  }
  const bool wide = *magic == 0x20b;
  l.imageBaseAt = optional + (wide ? 24 : 28);
  l.imageBaseWidth = wide ? 8 : 4;
  const auto base = pe.field(l.imageBaseAt, l.imageBaseWidth);
  const auto imageSize = pe.field(optional + 56, 4);
  const auto headersSize = pe.field(optional + 60, 4);
  const auto directories = pe.field(optional + (wide ? 108 : 92), 4);
  if (!base || !imageSize || !headersSize || !directories || *headersSize > kPageSize ||
      *headersSize > pe.bytes.size() || *headersSize > *imageSize) {
    why = "headers out of bounds";
    return std::nullopt;
  }
  l.imageBase = *base;
  l.imageSize = static_cast<std::size_t>(*imageSize);
  l.headersSize = static_cast<std::size_t>(*headersSize);
  l.directoriesAt = optional + (wide ? 112 : 96);
  l.directoryCount = static_cast<std::size_t>(*directories);
  const std::size_t table = optional + static_cast<std::size_t>(*optionalSize);
  for (std::size_t i = 0; i < *sectionCount; ++i) {
    const std::size_t at = table + 40 * i;
    const auto virtualSize = pe.field(at + 8, 4);
    const auto address = pe.field(at + 12, 4);
    const auto rawSize = pe.field(at + 16, 4);
    const auto rawAt = pe.field(at + 20, 4);
    const auto flags = pe.field(at + 36, 4);
    if (!flags || at + 40 > l.headersSize) {
      why = "a section table beyond the headers";
      return std::nullopt;
    }
    PeLayout::Section s;
    s.name = std::string(pe.bytes.substr(at, 8).substr(0, pe.bytes.substr(at, 8).find('\0')));
    s.address = static_cast<std::size_t>(*address);
    s.size = static_cast<std::size_t>(*virtualSize != 0 && *virtualSize < *rawSize ? *virtualSize : *rawSize);
    s.fileOffset = static_cast<std::size_t>(*rawAt);
    s.written = (*flags & kSectionWritten) != 0;
    if (s.size != 0 && (s.address > l.imageSize || s.size > l.imageSize - s.address || s.fileOffset > pe.bytes.size() ||
                        s.size > pe.bytes.size() - s.fileOffset)) {
      why = "section " + s.name + " out of bounds";
      return std::nullopt;
    }
    l.sections.push_back(s);
  }
  return l;
}

// A data directory's range in the image; empty when it has none.
std::pair<std::size_t, std::size_t> directory(const PeView& headers, const PeLayout& l, std::size_t index) {
  if (index >= l.directoryCount) return {0, 0};
  const auto address = headers.field(l.directoriesAt + 8 * index, 4);
  const auto size = headers.field(l.directoriesAt + 8 * index + 4, 4);
  if (!address || !size || *address > l.imageSize || *size > l.imageSize - *address) return {0, 0};
  return {static_cast<std::size_t>(*address), static_cast<std::size_t>(*size)};
}

// The base relocations of the laid-out `image`, applied for `delta`; false
// on a block or kind that is not understood.
bool relocate(std::string& image, std::size_t at, std::size_t size, std::uint64_t delta) {
  const PeView blocks{std::string_view(image).substr(at, size)};
  std::vector<std::pair<std::size_t, std::size_t>> fixes;  // (offset, width)
  for (std::size_t block = 0; block + 8 <= size;) {
    const std::uint64_t page = blocks.field(block, 4).value_or(0);
    const std::uint64_t length = blocks.field(block + 4, 4).value_or(0);
    if (length < 8 || length > size - block) return false;
    for (std::size_t entry = block + 8; entry + 2 <= block + length; entry += 2) {
      const std::uint64_t e = *blocks.field(entry, 2);
      const std::size_t kind = static_cast<std::size_t>(e >> 12);
      const std::size_t target = static_cast<std::size_t>(page + (e & 0xFFF));
      if (kind == 0) continue;                    // padding
      if (kind != 3 && kind != 10) return false;  // HIGHLOW, DIR64
      fixes.emplace_back(target, kind == 3 ? 4 : 8);
    }
    block += static_cast<std::size_t>(length);
  }
  if (delta == 0) return true;
  for (const auto& [target, width] : fixes) {
    const auto value = PeView{image}.field(target, width);
    if (!value) return false;
    const std::uint64_t moved = *value + delta;
    for (std::size_t i = 0; i < width; ++i) image[target + i] = static_cast<char>((moved >> (8 * i)) & 0xFF);
  }
  return true;
}

}  // namespace

std::optional<std::string> imageMismatch(std::string_view file, const unsigned char* loaded, std::uint64_t loadedBase) {
  const PeView pe{file};
  std::string why;
  const auto layout = peLayout(pe, why);
  if (!layout) return why;
  const PeLayout& l = *layout;
  const auto at = [&](std::size_t offset, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(loaded) + offset, size);
  };
  // The headers first: once they are the same, so are the sections' places
  // and the image's size, and every read below stays within the image.
  std::string headers(file.substr(0, l.headersSize));
  std::string loadedHeaders(at(0, l.headersSize));
  loadedHeaders.replace(l.imageBaseAt, l.imageBaseWidth, headers, l.imageBaseAt, l.imageBaseWidth);
  if (headers != loadedHeaders) return std::string("the headers differ");

  std::string image(l.imageSize, '\0');
  image.replace(0, l.headersSize, headers);
  for (const auto& s : l.sections) image.replace(s.address, s.size, file.substr(s.fileOffset, s.size));
  const auto [relocations, relocationsSize] = directory(pe, l, kRelocationDirectory);
  if (!relocate(image, relocations, relocationsSize, loadedBase - l.imageBase))
    return std::string("base relocations not understood");
  const auto [imports, importsSize] = directory(pe, l, kImportAddressDirectory);
  for (const auto& s : l.sections) {
    if (s.written || s.size == 0) continue;
    std::string expected = image.substr(s.address, s.size);
    std::string found(at(s.address, s.size));
    // What the loader writes into an import address table in a section of
    // its own, such as .rdata, is the imports' addresses.
    if (imports < s.address + s.size && s.address < imports + importsSize) {
      const std::size_t from = std::max(imports, s.address) - s.address;
      const std::size_t to = std::min(imports + importsSize, s.address + s.size) - s.address;
      found.replace(from, to - from, expected, from, to - from);
    }
    if (expected != found) return "section " + s.name + " differs";
  }
  return std::nullopt;
}
