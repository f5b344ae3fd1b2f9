// An environment variable of the test process, set (or removed) for the life
// of an object and then put back as it was.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testing_env {

class ScopedEnv {
 public:
  // An empty `value` removes the variable.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = ::getenv(name)) m_old = old;
    value ? (void)::setenv(name, value->c_str(), 1) : (void)::unsetenv(name);
  }
  ~ScopedEnv() { m_old ? (void)::setenv(m_name, m_old->c_str(), 1) : (void)::unsetenv(m_name); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace testing_env
