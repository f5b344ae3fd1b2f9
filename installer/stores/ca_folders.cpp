#include "installer/stores/ca_folders.hpp"

#include <algorithm>
#include <optional>

#include "installer/files.hpp"
#include "installer/machine_trust.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

namespace {

std::recursive_mutex g_caFoldersOpen;

}  // namespace

OurCaFolders openOurCaFolders(const Run& run) {
  OurCaFolders out;
  out.oneAtATime = std::unique_lock<std::recursive_mutex>(g_caFoldersOpen);
  out.kestrune = openOurFolder(parentPath(run.caDir));
  if (out.kestrune.secured()) out.ca = openOurFolder(run.caDir);
  return out;
}

std::optional<std::string> readOurCaFile(const Run& run, const std::string& file) {
  OurCaFolders folders = openOurCaFolders(run);
  if (!folders.ours()) return std::nullopt;
  CheckedRead read = readCheckedFile(file);
  if (!read.trusted || !read.present) return std::nullopt;
  return std::move(read.bytes);
}

namespace {

std::vector<std::string> thumbprintsOf(const Run& run, std::initializer_list<const std::string*> files) {
  std::vector<std::string> out;
  for (const std::string* file : files) {
    auto text = readOurCaFile(run, *file);
    if (!text) continue;
    auto thumbprints = certificateThumbprints(*text);
    for (auto& thumbprint : thumbprints.value)
      if (std::find(out.begin(), out.end(), thumbprint) == out.end()) out.push_back(thumbprint);
  }
  return out;
}

}  // namespace

std::vector<std::string> ourThumbprints(const Run& run) {
  return thumbprintsOf(run, {&run.caListFile, &run.caLastFile});
}

std::vector<std::string> lastThumbprints(const Run& run) { return thumbprintsOf(run, {&run.caLastFile}); }

std::vector<std::string> ourThumbprintsWithRemoved(const Run& run) {
  return thumbprintsOf(run, {&run.caListFile, &run.caLastFile, &run.caRemovedFile});
}
