#include "installer/stores/user_tool.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "installer/command.hpp"
#include "installer/files.hpp"

namespace {

UserRunOptions optionsOf(const UserToolSetting& setting, bool lookUpOnly = false) {
  return {setting.environment, lookUpOnly};
}

bool found(const DesktopUser& user, const UserToolSetting& setting) {
  return user.kind != DesktopUser::Kind::none &&
         static_cast<bool>(runCommandAs(user, setting.tool, {}, optionsOf(setting, true)));
}

// The value the tool prints: its last line that is not blank, without the
// spaces and carriage return around it (a warning may come first, on the same
// pipe). Empty when it is not set.
std::string printedValue(const DesktopUser& user, const UserToolSetting& setting) {
  auto output = runCommandAs(user, setting.tool, setting.get, optionsOf(setting));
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

// The setting's value: read without the tool where it can be, else printed by it.
std::string settingValue(const DesktopUser& user, const UserToolSetting& setting) {
  if (setting.read)
    if (auto value = setting.read(user)) return *value;
  return printedValue(user, setting);
}

std::string joined(const std::string& folder, const char* name, bool windows) {
  const char separator = windows ? '\\' : '/';
  if (!folder.empty() && (folder.back() == '/' || folder.back() == separator)) return folder + name;
  return folder + separator + name;
}

const char* const kXdgVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME",    "XDG_CACHE_HOME",
                                     "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "XDG_SESSION_ID"};

}  // namespace

StoreOutcome configureUserTool(Run& run, const UserToolSetting& setting, const std::vector<std::string>& configuration,
                               const char* line) {
  if (run.desktopUser.kind == DesktopUser::Kind::none) {
    run.note(std::string(setting.tool) + ": no desktop user, left as it is");
    return StoreOutcome::nothingToDo();
  }
  // The setting itself asks whether the tool is there: one that is not found,
  // or cannot take it (a broken install), has nothing to do.
  if (!runCommandAs(run.desktopUser, setting.tool, configuration, optionsOf(setting)))
    return StoreOutcome::nothingToDo();
  run.message(line);
  return StoreOutcome::done();
}

StoreState checkUserTool(const Run& run, const UserToolSetting& setting, const std::string& ours) {
  const DesktopUser& user = run.desktopUser;
  if (!found(user, setting)) return StoreState::absent;
  const std::string value = settingValue(user, setting);
  if (value == ours) return StoreState::trusted;
  if (value.empty()) return StoreState::notTrusted;
  // A setting that names a file the user can see is someone's own choice; one
  // whose file is gone trusts nothing and is taken over.
  ActingAs as(user);
  return as.ok() && exists(value) ? StoreState::othersInPlace : StoreState::notTrusted;
}

RemoveOutcome removeUserToolSetting(const Run& run, const UserToolSetting& setting, const std::string& ours) {
  const DesktopUser& user = run.desktopUser;
  if (!found(user, setting)) return RemoveOutcome::nothingOfOurs;
  const std::string value = settingValue(user, setting);
  if (value.empty()) return RemoveOutcome::nothingOfOurs;
  if (value != ours) return RemoveOutcome::changedSince;
  // git and Composer exit non-zero when the setting stays (a file they cannot
  // write, a lock held): no second read is needed to tell.
  if (!runCommandAs(user, setting.tool, setting.unset, optionsOf(setting))) return RemoveOutcome::failed;
  return RemoveOutcome::removed;
}

std::string composerGlobalConfigFile(const std::function<std::string(const char*)>& variable, bool windows,
                                     const std::function<bool(const std::string&)>& isFolder) {
  if (const std::string home = variable("COMPOSER_HOME"); !home.empty()) return joined(home, "config.json", windows);
  if (windows) {
    const std::string appData = variable("APPDATA");
    return appData.empty() ? std::string() : joined(joined(appData, "Composer", true), "config.json", true);
  }
  const std::string home = variable("HOME");
  if (home.empty()) return {};
  std::vector<std::string> folders;
  bool xdg = isFolder("/etc/xdg");
  for (const char* name : kXdgVariables) xdg = xdg || !variable(name).empty();
  if (xdg) {
    std::string config = variable("XDG_CONFIG_HOME");
    if (config.empty()) config = joined(home, ".config", false);
    folders.push_back(joined(config, "composer", false));
  }
  folders.push_back(joined(home, ".composer", false));
  for (const std::string& folder : folders)
    if (isFolder(folder)) return joined(folder, "config.json", false);
  return joined(folders.front(), "config.json", false);
}

std::optional<std::string> composerCafile(std::string_view json) {
  const auto document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto config = document.find("config");
  if (config == document.end()) return std::string();
  if (!config->is_object()) return std::nullopt;
  const auto cafile = config->find("cafile");
  if (cafile == config->end()) return std::string();
  if (!cafile->is_string()) return std::nullopt;
  return cafile->get<std::string>();
}

std::optional<std::string> readComposerCafile(const DesktopUser& user) {
  if (user.kind == DesktopUser::Kind::none) return std::nullopt;
  const bool windows = kPathSeparator == '\\';
  // The user's variables first: on Windows each is read from an environment
  // block made from their profile, which is no file work as them.
  std::map<std::string, std::string> values;
  std::vector<const char*> names{"COMPOSER_HOME", windows ? "APPDATA" : "HOME"};
  if (!windows) names.insert(names.end(), std::begin(kXdgVariables), std::end(kXdgVariables));
  for (const char* name : names) values[name] = toolEnvironmentVariable(user, name);
  ActingAs as(user);
  if (!as.ok()) return std::nullopt;
  const std::string file = composerGlobalConfigFile(
      [&](const char* name) {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
      },
      windows, [](const std::string& folder) { return exists(folder); });
  if (file.empty()) return std::nullopt;
  auto text = readWholeFile(file);
  if (!text) return std::nullopt;
  return composerCafile(text.value);
}
