// POSIX platform basics: signals and the environment.
#include <csignal>
#include <cstdlib>

#include "app/platform.hpp"

void platformInit() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<std::string> settingOverride(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}
