#include "installer/stores/user_tool.hpp"

#include "installer/command.hpp"

StoreOutcome configureUserTool(Run& run, const char* tool, const std::vector<std::string>& configuration,
                               const char* line) {
  if (!runCommand(tool, {"--version"})) return StoreOutcome::nothingToDo();
  (void)runCommand(tool, configuration);
  run.message(line);
  return StoreOutcome::done();
}
