// The installation sequence: fetches the service's CA certificate, keeps it in
// three files under the machine's ProgramData folder and hands it to every
// trust store the program knows, reporting through the status record only.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/store.hpp"

class StatusRecord;

// The stores of a full installation, in the order they run.
std::span<const Store* const> installationSequence();

// Runs `stores` with `run`, and writes what their outcomes mean to
// `installationInfo` (the record `run` reports to): an empty line for a store
// that did nothing, the error text of a failure that ends the run. The first
// `inOrder` run one after another, each awaited, and a failure among them
// that ends the run is the last store that runs; the others then run at once
// (Run::storesAtOnce: the lines still in the table's order), and the first
// of them that failed so gives the run its error. Does not set the record's
// finished flag.
void runStores(Run& run, StatusRecord& installationInfo, std::span<const Store* const> stores,
               std::size_t inOrder = static_cast<std::size_t>(-1));

// The stores of a removal, in the order they are removed and logged: the
// installation's order, with the CA files last, since the other stores read
// them to know what is ours (the thumbprints, the bundle's bytes, the paths).
std::span<const Store* const> removalSequence();

// "<name>: trusted", "<name>: not trusted" or "<name>: not on this machine".
std::string checkLine(std::string_view name, StoreState state);

// "<name> remove certificate", "<name>: left as it is, changed since",
// "<name>: nothing of ours" or "<name>: remove failed".
std::string removeLine(std::string_view name, RemoveOutcome outcome);

// The machine's ProgramData folder, which holds Kestrune\CA and the log.
std::string programDataFolder();

// Asks each of `stores` in turn whether it trusts the CA and logs one line for
// each through `run`: "<name>: trusted", "<name>: not trusted" or "<name>: not
// on this machine". Nothing on the machine is changed. One state per store,
// in the order of `stores`. `atOnce`: the stores are asked at once, the lines
// still in their order (Run::storesAtOnce).
std::vector<StoreState> checkStores(Run& run, std::span<const Store* const> stores, bool atOnce = false);

// Removes what the program added from each of `stores` in turn and logs one
// line for each through `run`: "<name> remove certificate", "<name>: left as
// it is, changed since", "<name>: nothing of ours" or "<name>: remove failed".
// Every store is tried whatever the others did (a store that throws counts
// as failed), except the CA files: after a failure above they are kept
// ("ca files: kept, a store above failed", counted as failed), since they
// are what tells a later removal what is ours; so is the program's own store
// ("program: kept, a store above failed"). The names of the stores that
// failed, in order. `atOnce`: the stores above the first that is kept while
// others fail are removed at once, the lines still in their order
// (Run::storesAtOnce); that one and the rest one by one after them.
std::vector<std::string_view> removeStores(Run& run, std::span<const Store* const> stores, bool atOnce = false);

// One whole run on this machine: the CA paths under the machine's ProgramData
// (systemFolders()), every store of installationSequence().
void install(StatusRecord& installationInfo);

// The removal on this machine: every store of removalSequence(), under the CA
// paths of the machine's ProgramData, logged to `installationInfo`; when some could not be
// cleaned, their names and kErrorRemove go to the record. Does not set the
// record's finished flag.
void uninstall(StatusRecord& installationInfo);

// The per-user part on its own, for the account this process runs as (the
// per-user companion, started in a user's session): git, Composer, the Java
// runtime in the profile and the old Drive client's profiles, with the CA
// paths of the machine's ProgramData and the bundle the last installation
// left there. An installation without a bundle of ours to hand on ends with
// kErrorInstall and changes nothing.
void installPerUser(StatusRecord& installationInfo);
void uninstallPerUser(StatusRecord& installationInfo);
std::span<const Store* const> perUserSequence();

struct StoreCheck {
  std::string_view name;
  StoreState state;
};

// Whether each store of installationSequence() trusts the CA on this machine,
// in that order. Changes nothing and writes to no record.
std::vector<StoreCheck> checkMachine();
