// POSIX side of installer/tool_folders.hpp, for the stand-in build: a
// folder's owner and mode in the Windows form (posixStandInRights, with root
// as the machine's administrators and every other uid as itself), read
// through a descriptor opened with O_NOFOLLOW, so that a symbolic link is
// refused rather than followed. A write bit lets group or others rename and
// remove what is inside as well (FILE_DELETE_CHILD), unless the sticky bit
// keeps each entry to its owner (as /tmp's does).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer/tool_folders.hpp"
#include "platform/posix/as_account.hpp"

namespace {

constexpr std::uint32_t kDeleteChild = 0x40;
constexpr std::uint32_t kAddFile = 0x2;

}  // namespace

Result<SecurityDescription> readToolFolder(const std::string& folder) {
  using R = Result<SecurityDescription>;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return R::failure(errno == ELOOP || errno == ENOTDIR ? "a link or no folder" : std::string(std::strerror(errno)));
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  const int err = errno;
  ::close(fd);
  if (!statted) return R::failure(std::strerror(err));
  SecurityDescription d = posixStandInRights(static_cast<unsigned>(st.st_uid), 0, st.st_mode & 07777);
  if ((st.st_mode & S_ISVTX) == 0)
    for (auto& e : d.entries)
      if ((e.mask & kAddFile) != 0) e.mask |= kDeleteChild;
  return R{std::move(d), {}};
}

std::string posixUserSid(uid_t uid) {
  // posixStandInRights names root's folders Administrators.
  return uid == 0 ? kSidAdministrators : "uid " + std::to_string(uid);
}

std::string thisUserSid() { return posixUserSid(::geteuid()); }
