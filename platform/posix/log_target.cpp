// POSIX side of openLogTarget (installer/log_file.hpp), for the stand-in
// build: the name is opened with O_NOFOLLOW (a symbolic link at it fails with
// ELOOP and is never followed), a missing file is made with O_CREAT | O_EXCL,
// and its facts come from fstat on that descriptor, with posixStandInRights
// standing for its owner (root and the running uid for Administrators).
// Relies on plain system calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer/log_file.hpp"

OpenedLogTarget openLogTarget(const std::string& path) {
  OpenedLogTarget out;
  // O_NONBLOCK: a FIFO at the name fails at once (ENXIO) instead of waiting
  // for a reader; O_NOCTTY: a terminal never becomes the program's.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  // Twice at most: a file made by someone else between the two calls is
  // opened and judged as it stands.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) out.created = true;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    out.error = errno == ELOOP ? "a link (reparse point)" : "open " + path + ": " + std::strerror(errno);
    return out;
  }
  out.handle = std::shared_ptr<void>(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = "look at " + path + ": " + std::strerror(errno);
    out.handle.reset();
    return out;
  }
  out.facts.isFile = S_ISREG(st.st_mode);
  out.facts.links = static_cast<std::uint32_t>(st.st_nlink);
  out.facts.rights = posixStandInRights(static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()),
                                        static_cast<unsigned>(st.st_mode & 07777));
  return out;
}

bool appendToLogTarget(void* target, std::string_view bytes) {
  const int fd = *static_cast<int*>(target);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
