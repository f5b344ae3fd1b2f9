// Running a table of stores: an installation's, a check's, a removal's, a
// repair's. What each outcome means for the log is decided here, once.
#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "installer/install.hpp"
#include "installer/status.hpp"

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

std::string checkLine(std::string_view name, StoreState state) {
  std::string line(name);
  switch (state) {
    case StoreState::trusted: return line + ": trusted";
    case StoreState::notTrusted:
    case StoreState::othersInPlace: return line + ": not trusted";
    case StoreState::absent: break;
  }
  return line + ": not on this machine";
}

namespace {

// Calls `each` with the index of every one of the first `count` stores: in
// their order, or all at once (Run::storesAtOnce, the lines still in that
// order).
void forEachStore(Run& run, std::size_t count, bool atOnce, const std::function<void(std::size_t)>& each) {
  if (atOnce) {
    run.storesAtOnce(count, each);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) each(i);
}

}  // namespace

namespace {

// What one store's check finds; a check that throws found the store here
// without showing that it trusts the CA.
StoreState checkedState(Run& run, const Store& store) {
  try {
    return store.checkTrust != nullptr ? store.checkTrust(run) : StoreState::absent;
  } catch (const std::exception&) {
    return StoreState::notTrusted;
  }
}

}  // namespace

std::vector<StoreState> checkStores(Run& run, std::span<const Store* const> stores, bool atOnce) {
  std::vector<StoreState> states(stores.size(), StoreState::absent);
  forEachStore(run, stores.size(), atOnce, [&](std::size_t i) {
    states[i] = checkedState(run, *stores[i]);
    run.message(checkLine(stores[i]->name, states[i]));
  });
  return states;
}

std::vector<std::string_view> removeStores(Run& run, std::span<const Store* const> stores, bool atOnce,
                                           std::span<const Store* const> kept) {
  auto keptWhileOthersFail = [&](const Store& store) {
    return std::find(kept.begin(), kept.end(), &store) != kept.end();
  };
  // At once: the stores up to the first that is kept while others fail;
  // that one and those after it go one by one, as they must know what the
  // stores above them did.
  std::size_t together = 0;
  if (atOnce)
    while (together < stores.size() && !keptWhileOthersFail(*stores[together])) ++together;
  std::vector<RemoveOutcome> outcomes(stores.size(), RemoveOutcome::nothingOfOurs);
  auto remove = [&](std::size_t i) {
    const Store* store = stores[i];
    RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
    try {
      if (store->removeOurs != nullptr) outcome = store->removeOurs(run);
    } catch (const std::exception&) {
      outcome = RemoveOutcome::failed;
    }
    run.message(removeLine(store->name, outcome));
    outcomes[i] = outcome;
  };
  forEachStore(run, together, true, remove);
  std::vector<std::string_view> failed;
  for (std::size_t i = 0; i < together; ++i)
    if (outcomes[i] == RemoveOutcome::failed) failed.push_back(stores[i]->name);
  for (std::size_t i = together; i < stores.size(); ++i) {
    const Store* store = stores[i];
    // The CA files tell the stores what is ours, and the program's entry in
    // Apps & features starts the removal again: both kept while a store
    // could not be cleared, so that a later removal can finish it.
    if (keptWhileOthersFail(*store) && !failed.empty()) {
      run.message(std::string(store->name) + ": kept, a store above failed");
      failed.push_back(store->name);
      continue;
    }
    remove(i);
    if (outcomes[i] == RemoveOutcome::failed) failed.push_back(store->name);
  }
  return failed;
}

void runStores(Run& run, StatusRecord& record, std::span<const Store* const> stores, std::size_t inOrder) {
  // What a store's outcome adds to the log; false when it ends the run.
  auto written = [&](StoreOutcome outcome) {
    if (outcome.kind == StoreOutcome::Kind::nothingToDo) run.message("");
    return outcome.kind != StoreOutcome::Kind::endsRun;
  };
  inOrder = std::min(inOrder, stores.size());
  for (std::size_t i = 0; i < inOrder; ++i) {
    StoreOutcome outcome = stores[i]->install(run);
    if (!written(outcome)) {
      record.setError(outcome.error);
      return;
    }
  }
  const std::span<const Store* const> rest = stores.subspan(inOrder);
  std::vector<StoreOutcome> outcomes(rest.size());
  run.storesAtOnce(rest.size(), [&](std::size_t i) {
    outcomes[i] = rest[i]->install(run);
    (void)written(outcomes[i]);
  });
  // Those stores have all run: the first failure that ends a run is its error.
  for (const StoreOutcome& outcome : outcomes)
    if (outcome.kind == StoreOutcome::Kind::endsRun) {
      record.setError(outcome.error);
      return;
    }
}

namespace {

// Whether a repair sets a store it found in `state`: only where it is not
// trusted, or, after a new certificate (`everyStore`), also where it is,
// since a trusted store may not hold that one yet. Someone else's choice,
// and a store not on this machine, stay as they are either way.
bool repairs(StoreState state, bool everyStore) {
  if (state == StoreState::absent || state == StoreState::othersInPlace) return false;
  return state == StoreState::notTrusted || everyStore;
}

// The log's last line of a repair that ran to its end.
std::string putBackLine(const std::vector<std::string_view>& putBack) {
  if (putBack.empty()) return "repair: nothing to put back";
  std::string line = "repair: put back ";
  for (std::size_t i = 0; i < putBack.size(); ++i) line += (i == 0 ? "" : ", ") + std::string(putBack[i]);
  return line;
}

}  // namespace

std::vector<StoreState> storeStates(Run& run, std::span<const Store* const> stores, bool atOnce) {
  std::vector<StoreState> states(stores.size(), StoreState::absent);
  forEachStore(run, stores.size(), atOnce, [&](std::size_t i) { states[i] = checkedState(run, *stores[i]); });
  return states;
}

bool repairStores(Run& run, StatusRecord& record, std::span<const Store* const> stores,
                  std::span<const StoreState> states, std::size_t inOrder, bool everyStore,
                  std::vector<std::string_view>& putBack) {
  inOrder = std::min(inOrder, stores.size());
  std::vector<StoreOutcome> outcomes(stores.size(), StoreOutcome::nothingToDo());
  auto repair = [&](std::size_t i) {
    if (repairs(states[i], everyStore)) outcomes[i] = stores[i]->install(run);
  };
  for (std::size_t i = 0; i < inOrder; ++i) {
    repair(i);
    if (outcomes[i].kind == StoreOutcome::Kind::done) putBack.push_back(stores[i]->name);
    if (outcomes[i].kind == StoreOutcome::Kind::endsRun) {
      record.setError(outcomes[i].error);
      return false;
    }
  }
  run.storesAtOnce(stores.size() - inOrder, [&](std::size_t i) { repair(inOrder + i); });
  for (std::size_t i = inOrder; i < stores.size(); ++i)
    if (outcomes[i].kind == StoreOutcome::Kind::done) putBack.push_back(stores[i]->name);
  for (std::size_t i = inOrder; i < stores.size(); ++i)
    if (outcomes[i].kind == StoreOutcome::Kind::endsRun) {
      record.setError(outcomes[i].error);
      return false;
    }
  run.message(putBackLine(putBack));
  return true;
}
