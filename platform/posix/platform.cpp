// POSIX platform basics: signals and the environment.
#include <csignal>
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

bool startDetachedThread(std::unique_ptr<DetachedWork> work) {
  try {
    std::thread([work = std::move(work)] { work->run(); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
