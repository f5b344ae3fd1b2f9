// POSIX side of installer/folder_rights.hpp, for the stand-in build. It
// stands for the Windows rules: what the running uid (root in the tests, as
// the elevated program) owns with no write for group or others is "ours"
// (posixStandInRights); a symbolic link is a reparse point; a folder is made
// with 0755, which is what kCaFolderSddl gives (owner full, others read and
// execute). Names are looked at with lstat and opened with O_NOFOLLOW, so a
// link is judged as itself and never followed. Relies on plain system calls.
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

namespace {

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string parentOf(const std::string& path) {
  auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string nameOf(const std::string& path) {
  auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// An open descriptor as a hold: closed with the last copy.
std::shared_ptr<void> holdDescriptor(int fd) {
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

FolderFacts factsOf(const struct stat& st) {
  FolderFacts facts;
  facts.exists = true;
  facts.isLink = S_ISLNK(st.st_mode);
  facts.isFolder = S_ISDIR(st.st_mode);
  if (facts.isFolder)
    facts.rights = posixStandInRights(static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()),
                                      static_cast<unsigned>(st.st_mode & 07777));
  return facts;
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

SecuredFolder secureFolder(const std::string& path) {
  SecuredFolder out;
  FolderReport& report = out.report;
  report.path = path;
  const std::string name = nameOf(path);
  const int parent = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    report.error = errnoText("open the parent of", path);
    return out;
  }
  auto parentHold = holdDescriptor(parent);
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    FolderFacts facts;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      facts = factsOf(st);
    } else if (errno != ENOENT) {
      report.error = errnoText("look at", path);
      return out;
    }
    const FolderPlan plan = planFolder(facts);
    if (plan.action == FolderPlan::Action::moveAside) {
      report.existed = true;
      report.wasLink = report.wasLink || facts.isLink;
      report.read = facts.rights;
      report.reason = plan.reason;
      if (!renameAside(parent, name, report.movedTo)) {
        report.error = errnoText("move aside", path);
        return out;
      }
      continue;  // made anew below, on the next turn
    }
    if (plan.action == FolderPlan::Action::create) {
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        report.error = errnoText("create", path);
        return out;
      }
    } else {
      report.existed = true;
    }
    // What is opened is judged, also right after creating it.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // replaced meanwhile
      report.error = errnoText("open", path);
      return out;
    }
    out.hold = holdDescriptor(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      report.error = errnoText("look at", path);
      out.hold.reset();
      return out;
    }
    const Verdict v = judgeFolder(factsOf(opened));
    if (!v.acceptable) {
      out.hold.reset();
      continue;  // someone's folder in its place: moved aside on the next turn
    }
    report.action = actionName(report.movedTo.empty() ? plan.action : FolderPlan::Action::moveAside);
    report.applied = factsOf(opened).rights;
    return out;
  }
  report.error = "the folder keeps being replaced: " + path;
  out.hold.reset();
  return out;
}

SecuredFolder openOurFolder(const std::string& path) {
  SecuredFolder out;
  FolderReport& report = out.report;
  report.path = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ELOOP: a symbolic link at the name, never followed.
    report.existed = errno != ENOENT;
    report.wasLink = errno == ELOOP;
    report.error =
        report.wasLink ? "a link (reparse point) stands where the folder should be: " + path : errnoText("open", path);
    report.reason = report.error;
    return out;
  }
  out.hold = holdDescriptor(fd);
  report.existed = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    report.error = errnoText("look at", path);
    out.hold.reset();
    return out;
  }
  const FolderFacts facts = factsOf(st);
  report.read = facts.rights;
  const Verdict v = judgeFolder(facts);
  if (!v.acceptable) {
    report.reason = v.reason;
    report.error = v.reason + ": " + path;
    out.hold.reset();
    return out;
  }
  report.action = actionName(FolderPlan::Action::keep);
  return out;
}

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
  const int parent = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return Status::failure(errnoText("open the parent of", path));
  auto hold = holdDescriptor(parent);
  struct stat st {};
  if (::fstatat(parent, nameOf(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status::ok() : Status::failure(errnoText("look at", path));
  std::string movedTo;
  if (!renameAside(parent, nameOf(path), movedTo)) return Status::failure(errnoText("move aside", path));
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
