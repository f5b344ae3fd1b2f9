// A trust store, as the installation sequence sees it: a name, what one
// run does to it, how to tell whether it trusts the CA, and how to undo what
// the run did. Every store has one file under installer/stores/ and one
// entry in the sequence's table (installer/install.cpp).
//
// A store reports through the run: one log line for each thing it did. What
// the sequence makes of its outcome is decided in one place, the sequence:
// a store that did nothing gets an empty line written for it, and a failure
// that ends the run gets its error text and no further store runs.
#pragma once

#include <string_view>

#include "installer/run.hpp"

struct StoreOutcome {
  enum class Kind {
    done,         // the store's lines are written
    nothingToDo,  // nothing of this store is on the machine
    stopped,      // a failure part way: the lines so far stand, nothing is added
    endsRun,      // a failure that ends the run with `error`
  };
  Kind kind = Kind::done;
  const char* error = nullptr;

  static StoreOutcome done() { return {Kind::done}; }
  static StoreOutcome nothingToDo() { return {Kind::nothingToDo}; }
  static StoreOutcome stopped() { return {Kind::stopped}; }
  static StoreOutcome endsRun(const char* error) { return {Kind::endsRun, error}; }
  // done, or nothingToDo when nothing was done.
  static StoreOutcome doneIf(bool didSomething) { return didSomething ? done() : nothingToDo(); }
};

// What a check found in one store. A check changes nothing.
enum class StoreState {
  trusted,     // a certificate or setting of ours is in place
  notTrusted,  // the store is here, without anything of ours
  // The store is here and holds someone else's choice where ours would go
  // (another file named by a setting, another certificate under our alias):
  // not trusted, as the pages and --check say, and a repair leaves it as a
  // removal does.
  othersInPlace,
  absent,  // the store is not on this machine (no Firefox, no git, no Java...)
};

// What a removal did in one store. Only what this program added is removed,
// and only where it is still ours: a value or file changed since is left.
enum class RemoveOutcome {
  removed,        // everything of ours that was found is gone
  changedSince,   // something that was ours has been changed since: left as it is
  nothingOfOurs,  // nothing of ours was found
  failed,         // something of ours could not be removed
};

struct Store {
  std::string_view name;
  StoreOutcome (*run)(Run& run);
  StoreState (*check)(Run& run) = nullptr;
  RemoveOutcome (*remove)(Run& run) = nullptr;
  // Kept by a removal while a store removed before it could not be cleaned:
  // what a later removal needs to finish the work (the CA files, which tell
  // what is ours; the program, whose entry starts the removal again).
  bool keptWhileOthersFail = false;
};
