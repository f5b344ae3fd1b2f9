// The installation sequence: fetches the service's CA certificate, keeps it in
// three files under the system drive's ProgramData folder and hands it to every
// trust store the program knows, reporting through the status record only.
#pragma once

#include <span>

#include "installer/store.hpp"

class StatusRecord;

// The stores of a full installation, in the order they run.
std::span<const Store* const> installationSequence();

// Runs `stores` one after another, each awaited, with `run`, and writes what
// their outcomes mean to `installationInfo` (the record `run` reports to): an
// empty line for a store that did nothing, the error text of a failure that
// ends the run, after which no further store runs. Does not set the record's
// finished flag.
void runStores(Run& run, StatusRecord& installationInfo, std::span<const Store* const> stores);

// One whole run on this machine: the CA paths under SystemDrive, every store
// of installationSequence().
void install(StatusRecord& installationInfo);
