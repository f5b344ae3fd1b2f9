// A trust store, as the installation sequence sees it: a name and what one
// run does to it. Every store has one file under installer/stores/ and one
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

struct Store {
  std::string_view name;
  StoreOutcome (*run)(Run& run);
};
