#include "installer/stores/user_tool.hpp"

#include "installer/command.hpp"

namespace {

bool answers(const char* tool) { return static_cast<bool>(runCommand(tool, {"--version"})); }

// The value the tool prints: its last line that is not blank, without the
// spaces and carriage return around it (a warning may come first, on the same
// pipe). Empty when it is not set.
std::string settingValue(const UserToolSetting& setting) {
  auto output = runCommand(setting.tool, setting.get);
  if (!output) return {};
  std::string last;
  std::size_t start = 0;
  const std::string& text = output.value;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) last = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    start = end + 1;
  }
  return last;
}

}  // namespace

StoreOutcome configureUserTool(Run& run, const char* tool, const std::vector<std::string>& configuration,
                               const char* line) {
  if (!answers(tool)) return StoreOutcome::nothingToDo();
  (void)runCommand(tool, configuration);
  run.message(line);
  return StoreOutcome::done();
}

StoreState checkUserTool(const UserToolSetting& setting, const std::string& ours) {
  if (!answers(setting.tool)) return StoreState::absent;
  return settingValue(setting) == ours ? StoreState::trusted : StoreState::notTrusted;
}

RemoveOutcome removeUserToolSetting(const UserToolSetting& setting, const std::string& ours) {
  if (!answers(setting.tool)) return RemoveOutcome::nothingOfOurs;
  const std::string value = settingValue(setting);
  if (value.empty()) return RemoveOutcome::nothingOfOurs;
  if (value != ours) return RemoveOutcome::changedSince;
  if (!runCommand(setting.tool, setting.unset) || settingValue(setting) == ours) return RemoveOutcome::failed;
  return RemoveOutcome::removed;
}
