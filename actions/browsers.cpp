#include "actions/browsers.hpp"

#include "installer/command.hpp"

std::vector<std::string> getOpenedBrowsers() {
  // Whatever tasklist printed is searched, also when it failed.
  std::string listing = runCommand(systemProgram("tasklist"), {}).value;
  std::vector<std::string> running;
  for (const char* name : browserExecutables)
    if (listing.find(name) != std::string::npos) running.emplace_back(name);
  return running;
}

void closeBrowsers() {
  for (const char* name : browserExecutables) (void)runCommand(systemProgram("taskkill"), {"/F", "/IM", name});
}
