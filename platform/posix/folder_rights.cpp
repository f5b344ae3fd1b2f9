// POSIX side of installer/folder_rights.hpp and the primitives of
// installer/secure_folder.hpp, for the stand-in build. It
// stands for the Windows rules: what the running uid (root in the tests, as
// the elevated program) owns with no write for group or others is "ours"
// (posixStandInRights); a symbolic link is a reparse point; a folder is made
// with 0755, which is what kCaFolderSddl gives (owner full, others read and
// execute). Names are opened with O_NOFOLLOW (a folder's path with O_PATH,
// which opens a symbolic link itself), so a link is judged as itself and
// never followed. Relies on plain system calls.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "installer/folder_rights.hpp"
#include "installer/installed_program.hpp"
#include "installer/paths.hpp"
#include "installer/secure_folder.hpp"

namespace {

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// An open descriptor as a hold: closed with the last copy.
std::shared_ptr<void> holdDescriptor(int fd) {
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

// A number for a name of its own: the clock, the process and a count.
std::uint64_t uniqueNumber() {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return (static_cast<std::uint64_t>(now) << 20) ^ (static_cast<std::uint64_t>(::getpid()) << 8) ^ counter++;
}

// Renames the entry `name` of the folder `dirFd` to a name of its own in the
// same folder; never replaces anything (RENAME_NOREPLACE), tries again when
// the name is taken.
bool renameAside(int dirFd, const std::string& name, std::string& movedTo) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string aside = asideName(name, uniqueNumber());
    if (::renameat2(dirFd, name.c_str(), dirFd, aside.c_str(), RENAME_NOREPLACE) == 0) {
      movedTo = aside;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

// ---- the primitives of installer/secure_folder.hpp ----

namespace {

// A held entry: its own descriptor (O_PATH, a link as itself) and its
// parent's, with its name there. POSIX renames names, not open files, so a
// rename checks through these that the name still is the entry judged.
struct PosixEntry {
  int parent = -1;
  int fd = -1;
  std::string name;
  ~PosixEntry() {
    if (fd >= 0) ::close(fd);
    if (parent >= 0) ::close(parent);
  }
};

const PosixEntry& posixEntry(const folder_platform::HeldEntry& entry) {
  return *static_cast<const PosixEntry*>(entry.hold.get());
}

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

namespace folder_platform {

// A folder just made is judged by what its descriptor reads back: mkdir's
// mode passes through the umask, and the stand-in has nothing like a
// descriptor that the call itself applies or fails.
const bool kReadsBackMadeFolders = true;

Opened openEntry(const std::string& path, HeldEntry& out, std::string& error) {
  auto entry = std::make_shared<PosixEntry>();
  entry->parent = ::open(parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (entry->parent < 0) {
    error = errnoText("open the parent of", path);
    return errno == ENOENT ? Opened::missing : Opened::failed;
  }
  entry->name = baseName(path);
  // O_PATH with O_NOFOLLOW opens a symbolic link itself, and opens a FIFO
  // or a device without blocking or touching it.
  entry->fd = ::openat(entry->parent, entry->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry->fd < 0) {
    error = errnoText("open", path);
    return errno == ENOENT ? Opened::missing : Opened::failed;
  }
  struct stat st {};
  if (::fstat(entry->fd, &st) != 0) {
    error = errnoText("look at", path);
    return Opened::failed;
  }
  out.isFolder = S_ISDIR(st.st_mode);
  out.isLink = S_ISLNK(st.st_mode);
  out.hold = std::move(entry);
  return Opened::entry;
}

Status readRights(const HeldEntry& entry, const std::string& path, SecurityDescription& rights, std::string& sddl) {
  struct stat st {};
  if (::fstat(posixEntry(entry).fd, &st) != 0) return Status::failure(errnoText("look at", path));
  rights = posixStandInRights(static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()),
                              static_cast<unsigned>(st.st_mode & 07777));
  sddl.clear();  // no SDDL on POSIX
  return Status::ok();
}

Result<SecurityDescription> ourRights(std::string& sddl) {
  sddl.clear();
  return {posixStandInRights(static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::geteuid()), 0755), {}};
}

Status createOurFolder(const std::string& path, bool& made) {
  made = false;
  if (::mkdir(path.c_str(), 0755) == 0) {
    made = true;
    return Status::ok();
  }
  return errno == EEXIST ? Status::ok() : Status::failure(errnoText("create", path));
}

Status renameAside(const HeldEntry& entry, const std::string& path, std::string& movedTo) {
  const PosixEntry& e = posixEntry(entry);
  struct stat held {};
  struct stat named {};
  if (::fstat(e.fd, &held) != 0 || ::fstatat(e.parent, e.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameObject(held, named))
    return Status::failure("move aside " + path + ": replaced meanwhile");
  std::string aside;
  if (!::renameAside(e.parent, e.name, aside)) return Status::failure(errnoText("move aside", path));
  movedTo = joinPath({parentPath(path), aside});
  return Status::ok();
}

bool holdsRunningImage(const HeldEntry& entry) {
  struct stat image {};
  struct stat held {};
  return ::stat(runningImageFolder().c_str(), &image) == 0 && ::fstat(posixEntry(entry).fd, &held) == 0 &&
         sameObject(image, held);
}

std::shared_ptr<void> raiseFolderPrivileges() { return nullptr; }

}  // namespace folder_platform

namespace {

// The file at `path` opened as itself (O_NOFOLLOW) and judged. -1 with
// `reason` when it is missing (errno ENOENT) or not ours.
int openJudgedFile(const std::string& path, std::string& reason, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    missing = errno == ENOENT;
    reason = errno == ELOOP ? "a link (reparse point)" : errnoText("open", path);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reason = errnoText("look at", path);
    ::close(fd);
    return -1;
  }
  FileFacts facts;
  facts.isFile = S_ISREG(st.st_mode);
  facts.links = static_cast<std::uint32_t>(st.st_nlink);
  facts.rights = posixStandInRights(static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()),
                                    static_cast<unsigned>(st.st_mode & 07777));
  const Verdict v = judgeFile(facts);
  if (!v.acceptable) {
    reason = v.reason;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CheckedRead readCheckedFile(const std::string& path) {
  CheckedRead out;
  bool missing = false;
  const int fd = openJudgedFile(path, out.reason, missing);
  if (fd < 0) {
    out.trusted = missing;
    return out;
  }
  out.trusted = true;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.reason = errnoText("read", path);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.present = true;
  out.bytes = std::move(bytes);
  return out;
}

Status moveEntryAside(const std::string& path) {
  const int parent = ::open(parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return Status::failure(errnoText("open the parent of", path));
  auto hold = holdDescriptor(parent);
  struct stat st {};
  if (::fstatat(parent, baseName(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status::ok() : Status::failure(errnoText("look at", path));
  std::string movedTo;
  if (!renameAside(parent, baseName(path), movedTo)) return Status::failure(errnoText("move aside", path));
  return Status::ok();
}

CheckedRemoval removeCheckedFile(const std::string& path) {
  std::string reason;
  bool missing = false;
  const int fd = openJudgedFile(path, reason, missing);
  if (fd < 0) return missing ? CheckedRemoval::missing : CheckedRemoval::notOurs;
  // POSIX deletes names, not open files: the name is removed only while it
  // still is the file judged (same device and inode).
  struct stat judged {};
  struct stat now {};
  const bool same = ::fstat(fd, &judged) == 0 && ::lstat(path.c_str(), &now) == 0 && judged.st_dev == now.st_dev &&
                    judged.st_ino == now.st_ino;
  ::close(fd);
  if (!same) return CheckedRemoval::notOurs;
  return ::unlink(path.c_str()) == 0 ? CheckedRemoval::removed : CheckedRemoval::failed;
}

bool removeHeldFolder(SecuredFolder& folder) {
  if (!folder.hold) return false;
  folder.hold.reset();
  return ::rmdir(folder.report.path.c_str()) == 0;
}

Result<std::vector<ProfileFolderEntry>> listProfileEntries(const std::string& folder) {
  using R = Result<std::vector<ProfileFolderEntry>>;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return R::failure(errnoText("open", folder));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return R::failure(errnoText("list", folder));
  }
  std::vector<ProfileFolderEntry> entries;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;  // a file is no profile
    entries.push_back({name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return R{std::move(entries), {}};
}

namespace {

// The profile folder itself, never a link at its place.
int openProfileFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Status rewriteProfileFile(const std::string& folder, const std::string& name, std::string_view bytes) {
  const int dir = openProfileFolder(folder);
  if (dir < 0) return Status::failure(errnoText("open", folder));
  auto hold = holdDescriptor(dir);
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
    return Status::failure(errnoText("remove", folder + "/" + name));
  // O_EXCL with O_CREAT never follows a link, not even a dangling one.
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
  if (fd < 0) return Status::failure(errnoText("create", folder + "/" + name));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Status failure = Status::failure(errnoText("write", folder + "/" + name));
      ::close(fd);
      return failure;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return Status::failure(errnoText("close", folder + "/" + name));
  return Status::ok();
}

Result<std::string> readProfileFile(const std::string& folder, const std::string& name) {
  using R = Result<std::string>;
  const int dir = openProfileFolder(folder);
  if (dir < 0) return R::failure(errnoText("open", folder));
  auto hold = holdDescriptor(dir);
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return R::failure(errnoText("open", folder + "/" + name));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return R{std::move(out), {}};
}

Status removeProfileFile(const std::string& folder, const std::string& name) {
  const int dir = openProfileFolder(folder);
  if (dir < 0) return Status::failure(errnoText("open", folder));
  auto hold = holdDescriptor(dir);
  // A name is removed as itself; its read-only state (no write bits) does not
  // keep it on POSIX.
  if (::unlinkat(dir, name.c_str(), 0) != 0) return Status::failure(errnoText("remove", folder + "/" + name));
  return Status::ok();
}
