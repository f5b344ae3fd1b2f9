#include "installer/stores/machine_variable.hpp"

#include <optional>

#include "installer/command.hpp"
#include "installer/machine_trust.hpp"

namespace {

// A value someone else chose: it names a file that exists and is not ours.
bool namesAnotherFile(const std::optional<std::string>& value, const std::string& ours) {
  return value && !value->empty() && *value != ours && exists(*value);
}

}  // namespace

void setMachineVariable(const char* name, const std::string& value) {
  (void)runCommand(systemProgram("setx"), {name, value, "/m"});
}

StoreOutcome setMachineVariableUnlessOthers(Run& run, std::string_view store, const char* name,
                                            const std::string& ours) {
  if (namesAnotherFile(machineEnvironmentVariable(name), ours)) {
    run.message(std::string(store) + ": left as it is, names another file");
    return StoreOutcome::done();
  }
  setMachineVariable(name, ours);
  run.message(std::string(store) + " install certificate");
  return StoreOutcome::done();
}

StoreState checkMachineVariable(const char* name, const std::string& ours) {
  const std::optional<std::string> value = machineEnvironmentVariable(name);
  if (value == ours) return StoreState::trusted;
  return namesAnotherFile(value, ours) ? StoreState::othersInPlace : StoreState::notTrusted;
}

RemoveOutcome removeMachineVariable(const char* name, const std::string& ours) {
  auto value = machineEnvironmentVariable(name);
  if (!value) return RemoveOutcome::nothingOfOurs;
  if (*value != ours) return RemoveOutcome::changedSince;
  return removeMachineEnvironmentVariable(name) ? RemoveOutcome::removed : RemoveOutcome::failed;
}
