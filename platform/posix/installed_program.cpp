// POSIX side of installer/installed_program.hpp: the stand-in of an installed
// Windows program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "installer/files.hpp"
#include "installer/installed_program.hpp"
#include "installer/paths.hpp"
#include "platform/posix/registry_stand_in.hpp"

namespace {

// The file of one value: the default value's is "(Default)", as regedit shows it.
std::string valueFile(const std::string& folder, const std::string& name) {
  return joinPath({folder, name.empty() ? "(Default)" : name});
}

}  // namespace

namespace {

// The running file, opened once: /proc/self/exe is the kernel's link to the
// file the process runs, whatever name that file has now or had at the start.
struct HeldImage {
  int fd = -1;
  Status status;
};

const HeldImage& heldImage() {
  static const HeldImage held = [] {
    HeldImage h;
    h.fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (h.fd < 0)
      h.status = Status::failure(std::string("the running program's file cannot be opened: ") + std::strerror(errno));
    return h;
  }();
  return held;
}

}  // namespace

Status holdRunningImage() { return heldImage().status; }

std::string runningImageFolder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return parentPath(path);
}

Result<std::string> runningImageBytes() {
  const HeldImage& held = heldImage();
  if (!held.status) return Result<std::string>::failure(held.status.error);
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(held.fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Result<std::string>::failure(std::string("the running program's file cannot be read: ") +
                                          std::strerror(errno));
    if (n == 0) return {std::move(bytes), {}};
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

bool isRunningImage(const std::string& path) {
  const HeldImage& held = heldImage();
  struct stat x {};
  struct stat y {};
  return held.status && ::fstat(held.fd, &x) == 0 && ::stat(path.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

std::optional<bool> signedAsRunningImage(const std::string&) { return std::nullopt; }

std::optional<std::string> executableVersion(const std::string& path) {
  auto bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  // Put together here, so that this code's own bytes hold no whole marker.
  const std::string marker = std::string("ARDENTIX-") + "VERSION=";
  for (std::size_t at = bytes.value.find(marker); at != std::string::npos; at = bytes.value.find(marker, at + 1)) {
    std::size_t end = at + marker.size();
    while (end < bytes.value.size() && bytes.value[end] != '\0' && end - at < 64) ++end;
    const std::string version = bytes.value.substr(at + marker.size(), end - at - marker.size());
    if (!version.empty() && version[0] >= '0' && version[0] <= '9') return version;
  }
  return std::nullopt;
}

Status placeProgramBytes(std::string_view bytes, const std::string& to) {
  const std::string beside = to + ".new";
  if (auto written = replaceFile(beside, bytes); !written) return written;
  if (::chmod(beside.c_str(), 0755) != 0 || ::rename(beside.c_str(), to.c_str()) != 0) {
    const Status failure = Status::failure("place " + to + ": " + std::strerror(errno));
    (void)::unlink(beside.c_str());
    return failure;
  }
  return Status::ok();
}

Status removeProgramFile(const std::string& path, bool& scheduled) {
  scheduled = false;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::ok();
  if (errno == EISDIR && ::rmdir(path.c_str()) == 0) return Status::ok();
  return Status::failure("remove " + path + ": " + std::strerror(errno));
}

Status writeMachineEntry(const char* key, const std::vector<EntryValue>& values) {
  const std::string folder = registryKeyFolder(key);
  if (folder.empty()) return Status::failure("no system drive");
  if (auto removed = removeMachineEntry(key); !removed) return removed;
  if (auto made = createFolders(folder); !made) return made;
  for (const EntryValue& value : values) {
    std::string bytes;
    if (const auto* text = std::get_if<std::string>(&value.data)) {
      bytes = *text;
    } else {
      bytes = dwordBytes(std::get<std::uint32_t>(value.data));
    }
    if (auto written = replaceFile(valueFile(folder, value.name), bytes); !written) return written;
  }
  return Status::ok();
}

std::optional<std::string> machineEntryString(const char* key, const std::string& name) {
  const std::string folder = registryKeyFolder(key);
  if (folder.empty()) return std::nullopt;
  auto bytes = readWholeFile(valueFile(folder, name));
  if (!bytes) return std::nullopt;
  return bytes.value;
}

std::optional<std::string> installingPackage() {
  const std::string folder = registryKeyFolder(kPackageKey);
  if (folder.empty()) return std::nullopt;
  auto bytes = readWholeFile(joinPath({folder, kPackageValue}));
  if (!bytes || bytes.value.empty()) return std::nullopt;
  return bytes.value;
}

Status removeMachineEntry(const char* key) {
  const std::string folder = registryKeyFolder(key);
  if (folder.empty()) return Status::ok();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) return Status::failure("remove " + folder + ": " + ec.message());
  return Status::ok();
}
