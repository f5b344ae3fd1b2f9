// The stores that are a machine-wide environment variable naming one of the
// CA files (NODE_EXTRA_CA_CERTS, REQUESTS_CA_BUNDLE). The variable is set
// through Windows' setx /m, from the system folder (systemProgram); the check
// and the removal read and delete it directly (installer/machine_trust.hpp),
// since setx cannot delete one.
#pragma once

#include <string>

#include "installer/store.hpp"

// Runs setx NAME VALUE /m; its result is not looked at.
void setMachineVariable(const char* name, const std::string& value);

// Trusted while the variable names `ours`, not trusted otherwise.
StoreState checkMachineVariable(const char* name, const std::string& ours);

// Deletes the variable (and announces the change) only while it names
// `ours`; one that names anything else is left as it is.
RemoveOutcome removeMachineVariable(const char* name, const std::string& ours);
