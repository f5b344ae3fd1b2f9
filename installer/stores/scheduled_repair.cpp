// The scheduled repair: two tasks in the Task Scheduler folder of our own
// (installer/scheduled_tasks.hpp) that keep the CA in place after this run.
// The machine's runs the protected copy's repair as SYSTEM at start-up and
// daily; the users' runs the companion's repair at each sign-in, as the user.
// Both name the copies the program store placed under Program Files, and
// are registered only once those are there. A task already registered with
// the same definition is not written again. The removal deletes a task only
// while it is ours: in our folder and naming our copy; one that names
// another program is someone else's, and left.
#include "installer/command.hpp"
#include "installer/installed_program.hpp"
#include "installer/scheduled_tasks.hpp"
#include "installer/stores/stores.hpp"

namespace {

struct Task {
  const char* name;
  TaskAccount account;
  std::string program;  // the copy it runs
  std::optional<std::string> xml;
};

std::vector<Task> ourTasks(const Run& run) {
  const std::string copy = installedCopyPath(run.programFilesX86);
  const std::string companion = installedCompanionPath(run.programFilesX86);
  return {
      {kMachineRepairTask, TaskAccount::system, copy, machineRepairTaskXml(copy)},
      {kUserRepairTask, TaskAccount::users, companion, userRepairTaskXml(companion)},
  };
}

// What is registered under the task's name: nothing, ours as defined, ours
// by another definition (an older version's), or another program.
enum class Found { nothing, same, oursOtherwise, others };

Found lookUp(const Task& task) {
  const auto registered = registeredTask(task.name);
  if (!registered) return Found::nothing;
  const auto there = summarizeTask(*registered);
  const auto ours = task.xml ? summarizeTask(*task.xml) : std::nullopt;
  if (there && ours && !schedulerKeepsActions() && there->command.empty())
    return there->stamp == ours->stamp ? Found::same : Found::others;
  if (!there || there->command != task.program) return Found::others;
  return there == ours ? Found::same : Found::oursOtherwise;
}

StoreOutcome install(Run& run) {
  const std::vector<Task> tasks = ourTasks(run);
  for (const Task& task : tasks) {
    if (!exists(task.program)) {
      run.note("scheduled repair: " + task.program + " is not there: no task is registered");
      return StoreOutcome::stopped();
    }
    if (!task.xml) {
      run.note("scheduled repair: " + task.program + " cannot be named in a task");
      return StoreOutcome::stopped();
    }
  }
  bool wrote = false;
  for (const Task& task : tasks) {
    if (lookUp(task) == Found::same) continue;
    if (auto registered = registerTask(task.name, *task.xml, task.account); !registered) {
      run.note("scheduled repair: the task " + std::string(task.name) +
               " could not be registered: " + registered.error);
      return StoreOutcome::stopped();
    }
    run.note("scheduled repair: registered " + std::string(kTaskFolderName) + "\\" + task.name);
    wrote = true;
  }
  if (!wrote) run.note("scheduled repair: both tasks are registered as defined");
  run.message("scheduled repair install certificate");
  return StoreOutcome::done();
}

// Trusted while both tasks run our copies; a task of our name that runs
// another program is someone else's choice in place.
StoreState checkTrust(Run& run) {
  StoreState state = StoreState::trusted;
  for (const Task& task : ourTasks(run)) {
    switch (lookUp(task)) {
      case Found::same:
      case Found::oursOtherwise: break;
      case Found::others: return StoreState::othersInPlace;
      case Found::nothing: state = StoreState::notTrusted; break;
    }
  }
  return state;
}

RemoveOutcome removeOurs(Run& run) {
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (const Task& task : ourTasks(run)) {
    switch (lookUp(task)) {
      case Found::nothing: break;
      case Found::others: outcome = worseOf(outcome, RemoveOutcome::changedSince); break;
      case Found::same:
      case Found::oursOtherwise:
        if (auto deleted = deleteTask(task.name); !deleted) {
          run.note("scheduled repair: the task " + std::string(task.name) + " could not be deleted: " + deleted.error);
          outcome = worseOf(outcome, RemoveOutcome::failed);
        } else {
          outcome = worseOf(outcome, RemoveOutcome::removed);
        }
        break;
    }
  }
  return outcome;
}

}  // namespace

extern const Store scheduledRepairStore{"scheduled repair", install, checkTrust, removeOurs};
