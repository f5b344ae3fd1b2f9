#include "installer/stores/user_tool.hpp"

#include "installer/desktop_user.hpp"

namespace {

bool answers(const DesktopUser& user, const char* tool) {
  return static_cast<bool>(runCommandAs(user, tool, {"--version"}));
}

// The value the tool prints: its last line that is not blank, without the
// spaces and carriage return around it (a warning may come first, on the same
// pipe). Empty when it is not set.
std::string settingValue(const DesktopUser& user, const UserToolSetting& setting) {
  auto output = runCommandAs(user, setting.tool, setting.get);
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
  if (run.desktopUser.kind == DesktopUser::Kind::none) {
    run.note(std::string(tool) + ": no desktop user, left as it is");
    return StoreOutcome::nothingToDo();
  }
  if (!answers(run.desktopUser, tool)) return StoreOutcome::nothingToDo();
  (void)runCommandAs(run.desktopUser, tool, configuration);
  run.message(line);
  return StoreOutcome::done();
}

StoreState checkUserTool(const Run& run, const UserToolSetting& setting, const std::string& ours) {
  const DesktopUser& user = run.desktopUser;
  if (user.kind == DesktopUser::Kind::none || !answers(user, setting.tool)) return StoreState::absent;
  return settingValue(user, setting) == ours ? StoreState::trusted : StoreState::notTrusted;
}

RemoveOutcome removeUserToolSetting(const Run& run, const UserToolSetting& setting, const std::string& ours) {
  const DesktopUser& user = run.desktopUser;
  if (user.kind == DesktopUser::Kind::none || !answers(user, setting.tool)) return RemoveOutcome::nothingOfOurs;
  const std::string value = settingValue(user, setting);
  if (value.empty()) return RemoveOutcome::nothingOfOurs;
  if (value != ours) return RemoveOutcome::changedSince;
  if (!runCommandAs(user, setting.tool, setting.unset) || settingValue(user, setting) == ours)
    return RemoveOutcome::failed;
  return RemoveOutcome::removed;
}
