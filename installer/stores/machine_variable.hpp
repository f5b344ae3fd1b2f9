// The stores that are a machine-wide environment variable naming one of the
// CA files (NODE_EXTRA_CA_CERTS, REQUESTS_CA_BUNDLE, SSL_CERT_FILE,
// AWS_CA_BUNDLE, CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE). The variable is set
// through Windows' setx /m, from the system folder (systemProgram); the check
// and the removal read and delete it directly (installer/machine_trust.hpp),
// since setx cannot delete one.
#pragma once

#include <string>
#include <string_view>

#include "installer/store.hpp"

// Runs setx NAME VALUE /m; its result is not looked at.
void setMachineVariable(const char* name, const std::string& value);

// Sets the variable to `ours` and writes "<store> install certificate",
// unless it names another file that exists: that is someone's own choice,
// left as it is, and the line says "<store>: left as it is, names another
// file". Done either way.
StoreOutcome setMachineVariableUnlessOthers(Run& run, std::string_view store, const char* name,
                                            const std::string& ours);

// Trusted while the variable names `ours`; others in place while it names
// another file that exists; not trusted otherwise.
StoreState checkMachineVariable(const char* name, const std::string& ours);

// Deletes the variable (and announces the change) only while it names
// `ours`; one that names anything else is left as it is.
RemoveOutcome removeMachineVariable(const char* name, const std::string& ours);

// A store of its own that is a machine variable naming the curl bundle (the
// public roots and ours): set whether or not its tool is installed, as a
// tool installed later reads it, unless someone else's file is named there.
template <const char* kStore, const char* kVariable>
constexpr Store bundleVariableStore() {
  return {kStore, [](Run& run) { return setMachineVariableUnlessOthers(run, kStore, kVariable, run.caBundleCurlFile); },
          [](Run& run) { return checkMachineVariable(kVariable, run.caBundleCurlFile); },
          [](Run& run) { return removeMachineVariable(kVariable, run.caBundleCurlFile); }};
}
