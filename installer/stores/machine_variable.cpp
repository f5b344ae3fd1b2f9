#include "installer/stores/machine_variable.hpp"

#include "installer/command.hpp"
#include "installer/machine_trust.hpp"

void setMachineVariable(const char* name, const std::string& value) {
  (void)runCommand(systemProgram("setx"), {name, value, "/m"});
}

StoreState checkMachineVariable(const char* name, const std::string& ours) {
  return machineEnvironmentVariable(name) == ours ? StoreState::trusted : StoreState::notTrusted;
}

RemoveOutcome removeMachineVariable(const char* name, const std::string& ours) {
  auto value = machineEnvironmentVariable(name);
  if (!value) return RemoveOutcome::nothingOfOurs;
  if (*value != ours) return RemoveOutcome::changedSince;
  return removeMachineEnvironmentVariable(name) ? RemoveOutcome::removed : RemoveOutcome::failed;
}
