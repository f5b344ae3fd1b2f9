// POSIX file system layer: plain system calls; the read-only state is the
// owner-write permission bit, which is what the Windows attribute maps to.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "installer/files.hpp"
#include "installer/paths.hpp"

// Wraps POSIX file calls for reading, atomic replacing, appending, listing and deleting. A failed
// system call usually becomes a Status or Result whose text errnoStatus builds from errno, so that
// text is made before any cleanup call can change errno. Paths are looked up afresh on each call;
// the one state kept between calls is the counter behind replaceFile's temporary names.
const char kPathSeparator = '/';

namespace {

Status errnoStatus(const std::string& what, const std::string& path) {
  return Status::failure(what + " " + path + ": " + std::strerror(errno));
}

// write may take fewer bytes than asked: if it takes 4 of 10, the loop goes on with the last 6. On
// false, errno is still that of the failed write and earlier bytes may already be in the file.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string environmentVariable(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "".
  return v ? v : "";
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result<std::string>::failure(errnoStatus("open", path).error);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto failure = errnoStatus("read", path);
      ::close(fd);
      return Result<std::string>::failure(failure.error);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Result<std::string>{std::move(out), {}};
}

// Writes a sibling file and renames it over `path`, so readers see the old content or the new,
// never a mix. The result is a new file: the old one's mode is not kept.
Status replaceFile(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // The pid separates processes and the counter separates calls: pid 41 gives x.tmp-41-0, then
  // x.tmp-41-1.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errnoStatus("create", tmp);
  // Flushed before the rename, or a crash could leave the final name on incomplete content.
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    auto failure = errnoStatus("write", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return failure;
  }
  // A failed close skips the rename, so the old file stays.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    auto failure = errnoStatus("replace", path);
    ::unlink(tmp.c_str());
    return failure;
  }
  // The rename itself is durable once the folder is flushed.
  int dir = ::open(parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status::ok();
}

// Works from the top down: for /a/b/c with only /a present, it makes /a/b, then /a/b/c. Folders
// made before a failure stay.
Status createFolders(const std::string& path) {
  if (path.empty()) return Status::failure("mkdir: empty path");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::ok();
    // stat succeeded, so errno must be set for the message.
    errno = ENOTDIR;
    return errnoStatus("mkdir", path);
  }
  std::string parent = parentPath(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = createFolders(parent); !s) return s;
  }
  // Another process may make the folder after the stat above, hence EEXIST is accepted.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errnoStatus("mkdir", path);
  return Status::ok();
}

Result<std::vector<std::string>> listFolderNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Result<std::vector<std::string>>::failure(errnoStatus("open", path).error);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // stat follows links, so a link to a folder is listed; an entry it cannot look up is skipped.
    if (::stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());  // std::string compares bytes: ordinal order
  return Result<std::vector<std::string>>{std::move(names), {}};
}

Status setReadOnly(const std::string& path, bool readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errnoStatus("stat", path);
  mode_t mode = st.st_mode & 07777;
  // Not symmetric: 0664 becomes 0444, and going back gives 0644, as only the owner regains write.
  mode = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) return errnoStatus("chmod", path);
  return Status::ok();
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errnoStatus("remove", path);
  return Status::ok();
}

Status removeEmptyFolder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return errnoStatus("remove folder", path);
  return Status::ok();
}

Result<std::uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Result<std::uint64_t>::failure(errnoStatus("size of", path).error);
  return {static_cast<std::uint64_t>(st.st_size), {}};
}

// Device and inode together identify a file, so two hard links to it compare equal.
std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Replaces an existing file at `to`; fails across file systems.
Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errnoStatus("rename", from);
  return Status::ok();
}

Status appendToFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errnoStatus("open", path);
  if (!writeAll(fd, bytes)) {
    auto failure = errnoStatus("write", path);
    ::close(fd);
    return failure;
  }
  if (::close(fd) != 0) return errnoStatus("close", path);
  return Status::ok();
}
