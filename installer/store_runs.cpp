// Running a table of stores: an installation's, a check's, a removal's. What
// each outcome means for the log is decided here, once.
#include <exception>
#include <string>
#include <vector>

#include "installer/install.hpp"
#include "installer/status.hpp"

namespace {

std::string removeLine(std::string_view name, RemoveOutcome outcome) {
  std::string line(name);
  switch (outcome) {
    case RemoveOutcome::removed: return line + " remove certificate";
    case RemoveOutcome::changedSince: return line + ": left as it is, changed since";
    case RemoveOutcome::nothingOfOurs: return line + ": nothing of ours";
    case RemoveOutcome::failed: break;
  }
  return line + ": remove failed";
}

}  // namespace

std::string checkLine(std::string_view name, StoreState state) {
  std::string line(name);
  switch (state) {
    case StoreState::trusted: return line + ": trusted";
    case StoreState::notTrusted: return line + ": not trusted";
    case StoreState::absent: break;
  }
  return line + ": not on this machine";
}

std::vector<StoreState> checkStores(Run& run, std::span<const Store* const> stores) {
  std::vector<StoreState> states;
  for (const Store* store : stores) {
    StoreState state = StoreState::absent;
    try {
      if (store->check != nullptr) state = store->check(run);
    } catch (const std::exception&) {
      state = StoreState::notTrusted;  // here, but it could not be shown to trust the CA
    }
    run.message(checkLine(store->name, state));
    states.push_back(state);
  }
  return states;
}

std::vector<std::string_view> removeStores(Run& run, std::span<const Store* const> stores) {
  std::vector<std::string_view> failed;
  for (const Store* store : stores) {
    // The CA files tell the stores what is ours, and the program's entry in
    // Apps & features starts the removal again: both kept while a store
    // could not be cleared, so that a later removal can finish it.
    if (store->keptWhileOthersFail && !failed.empty()) {
      run.message(std::string(store->name) + ": kept, a store above failed");
      failed.push_back(store->name);
      continue;
    }
    RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
    try {
      if (store->remove != nullptr) outcome = store->remove(run);
    } catch (const std::exception&) {
      outcome = RemoveOutcome::failed;
    }
    run.message(removeLine(store->name, outcome));
    if (outcome == RemoveOutcome::failed) failed.push_back(store->name);
  }
  return failed;
}

void runStores(Run& run, StatusRecord& installationInfo, std::span<const Store* const> stores) {
  for (const Store* store : stores) {
    StoreOutcome outcome = store->run(run);
    switch (outcome.kind) {
      case StoreOutcome::Kind::done:
      case StoreOutcome::Kind::stopped: break;
      case StoreOutcome::Kind::nothingToDo: run.message(""); break;
      case StoreOutcome::Kind::endsRun: installationInfo.setError(outcome.error); return;
    }
  }
}
