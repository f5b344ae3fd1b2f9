#include "actions/browsers.hpp"

#include "installer/command.hpp"
#include "installer/processes.hpp"

namespace {

std::string sessionFilter(std::uint32_t session) { return "SESSION eq " + std::to_string(session); }

}  // namespace

std::vector<std::string> tasklistArguments(std::uint32_t session) { return {"/FI", sessionFilter(session)}; }

std::vector<std::string> taskkillArguments(std::uint32_t session, const std::string& name) {
  return {"/F", "/FI", sessionFilter(session), "/IM", name};
}

std::vector<std::string> getOpenedBrowsers() {
  // Whatever tasklist printed is searched, also when it failed.
  std::string listing = runCommand(systemProgram("tasklist"), tasklistArguments(ownSession())).value;
  std::vector<std::string> running;
  for (const char* name : browserExecutables)
    if (listing.find(name) != std::string::npos) running.emplace_back(name);
  return running;
}

void closeBrowsers() {
  const std::uint32_t session = ownSession();
  for (const char* name : browserExecutables)
    (void)runCommand(systemProgram("taskkill"), taskkillArguments(session, name));
}
