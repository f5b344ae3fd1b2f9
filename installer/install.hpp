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

// A debug note of whose per-user stores the run is about, when it is not
// this account's (or nobody's).
void noteDesktopUser(Run& run);

// Runs `stores` with `run`, and writes what their outcomes mean to
// `record` (the record `run` reports to): an empty line for a store
// that did nothing, the error text of a failure that ends the run. The first
// `inOrder` run one after another, each awaited, and a failure among them
// that ends the run is the last store that runs; the others then run at once
// (Run::storesAtOnce: the lines still in the table's order), and the first
// of them that failed so gives the run its error. Does not set the record's
// finished flag.
void runStores(Run& run, StatusRecord& record, std::span<const Store* const> stores,
               std::size_t inOrder = static_cast<std::size_t>(-1));

// What each of `stores` holds, with no line written: the checks a repair
// decides by (a check that throws reads as not trusted). `atOnce`: asked at
// once (Run::storesAtOnce), else in their order.
std::vector<StoreState> storeStates(Run& run, std::span<const Store* const> stores, bool atOnce);

// Repairs `stores` (a repair's, installer/repair.cpp) found in `states` (one
// for each, storeStates): a store's installation runs only where it is not
// trusted, or, with `everyStore` (a new certificate, which a trusted store
// may not hold yet), also where it is; a store not on this machine, or
// holding someone else's choice, stays as it is and writes no line. The
// first `inOrder` one after another (a failure among them that ends the run
// is the last store that runs), the rest at once, their lines in the
// table's order. The names of the stores set go after `putBack`, and the
// log's last line names them all ("repair: put back a, b" or "repair:
// nothing to put back"); a failure that ends the run goes to the record
// instead, with no last line, and gives false.
bool repairStores(Run& run, StatusRecord& record, std::span<const Store* const> stores,
                  std::span<const StoreState> states, std::size_t inOrder, bool everyStore,
                  std::vector<std::string_view>& putBack);

// The last line of a repair that finds no installation's CA files.
inline constexpr const char* kRepairNothingInstalled = "repair: nothing installed, nothing to do";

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
// as failed), except those of `kept` (the table's rows kept while others
// fail: the CA files, which tell a later removal what is ours, and the
// program, whose entry starts it): after a failure above they are kept
// ("ca files: kept, a store above failed", counted as failed). The names of
// the stores that failed, in order. `atOnce`: the stores above the first of
// `kept` are removed at once, the lines still in their order
// (Run::storesAtOnce); that one and the rest one by one after them.
std::vector<std::string_view> removeStores(Run& run, std::span<const Store* const> stores, bool atOnce = false,
                                           std::span<const Store* const> kept = {});

// One whole run on this machine: the CA paths under the machine's ProgramData
// (systemFolders()), every store of installationSequence().
void install(StatusRecord& record);

// The repair on this machine (installer/repair.cpp): nothing at all when no
// installation's CA files are there (none yet, or a removal took them out:
// "repair: nothing installed, nothing to do"); else the CA files as a repair
// takes them (repairCaFiles), then every other store of
// installationSequence(): after a new certificate, each store's installation
// runs as an installation's would; otherwise only where the store's check
// finds it not trusted (missing or stale). A store that is trusted, not on
// this machine, or holds someone else's choice (othersInPlace) is left as it
// is, and writes no line. The lines of each store set are its installation's
// lines; the log's last line is "repair: put back <name>, <name>, ..." (the
// stores set, in the table's order; "ca files" when one of them was
// written) or "repair: nothing to put back". Failures as an installation's:
// the download with no CA files to go on from, and the Windows root store,
// each ending the run with its error and no last line. Does not set the
// record's finished flag.
void repair(StatusRecord& record);

// The removal on this machine: every store of removalSequence(), under the CA
// paths of the machine's ProgramData, logged to `record`; when some could not be
// cleaned, their names and kErrorRemove go to the record. Does not set the
// record's finished flag.
void uninstall(StatusRecord& record);

// The per-user part on its own, for the account this process runs as (the
// per-user companion, started in a user's session): git, Composer, the Java
// runtime in the profile and the old Drive client's profiles, with the CA
// paths of the machine's ProgramData and the bundle the last installation
// left there. An installation without a bundle of ours to hand on ends with
// kErrorInstall and changes nothing.
void installPerUser(StatusRecord& record);
void uninstallPerUser(StatusRecord& record);
// The per-user stores of this account, each set only where its check finds
// it not trusted, in their order, with the lines and the last line of
// repair(); no CA files of an installation: "repair: nothing installed,
// nothing to do" and success.
void repairPerUser(StatusRecord& record);
std::span<const Store* const> perUserSequence();

struct StoreCheck {
  std::string_view name;
  StoreState state;
};

// Whether each store of installationSequence() trusts the CA on this machine,
// in that order. Changes nothing and writes to no record.
std::vector<StoreCheck> checkMachine();
