// POSIX platform basics: signals and the environment.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/platform.hpp"

void platformInit() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<std::string> settingOverride(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::shared_ptr<void> acquireInstanceLock(const std::string& lockFile, bool& busy) {
  busy = false;
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    ::close(fd);
    return nullptr;
  }
  // The lock goes with the descriptor, when the holder is let go or the
  // process ends.
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

void showRunningInstance() {}

void showText(const std::string&, const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

bool startDetachedThread(std::unique_ptr<DetachedWork> work) {
  try {
    std::thread([work = std::move(work)] { work->run(); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
