// Python: requests, pip and the tools built on them verify servers with
// certifi's bundle, not the Windows root store, unless REQUESTS_CA_BUNDLE
// names another bundle file. When a Python is installed, the machine
// variable names the full bundle (the public roots and ours, since it
// replaces certifi's whole list), set as NODE_EXTRA_CA_CERTS is
// (installer/stores/machine_variable.hpp). A value naming another file that
// exists is someone's own choice and stays.
//
// Nothing found here is run: a Python is recognised by its files alone.
#include "base/text.hpp"
#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/machine_trust.hpp"
#include "installer/paths.hpp"
#include "installer/stores/machine_variable.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kVariable = "REQUESTS_CA_BUNDLE";

// The Microsoft Store's "python.exe" in the user's WindowsApps folder is on
// PATH on every Windows 10 and 11, Python or not: it offers to install one.
bool isStoreAlias(const std::string& path) {
  const std::string l = lowerAscii(path);
  return l.find("microsoft\\windowsapps\\") != std::string::npos ||
         l.find("microsoft/windowsapps/") != std::string::npos;
}

// A folder Python3* (any case, as "Python312") holding python.exe: an
// uninstalled Python often leaves its folder with the packages installed in it.
bool holdsPythonFolder(const std::string& parent) {
  for (const std::string& name : listFolderNames(parent).value)
    if (lowerAscii(name).rfind("python3", 0) == 0 && exists(joinPath({parent, name, "python.exe"}))) return true;
  return false;
}

// The py launcher of an installation for all users (in the Windows folder),
// a python.exe on PATH, or an installation in one of the usual folders.
// Installations for one user only (under that user's AppData) are found
// through PATH when their installer added them there.
bool pythonInstalled(const Run& run) {
  if (exists(joinPath({run.folders.windows, "py.exe"}))) return true;
  const std::string onPath = findProgram("python.exe");
  if (!onPath.empty() && !isStoreAlias(onPath)) return true;
  for (const std::string& root : programFilesRoots(run.folders))
    if (holdsPythonFolder(root)) return true;
  return holdsPythonFolder(run.folders.drive);
}

StoreOutcome install(Run& run) {
  if (!pythonInstalled(run)) return StoreOutcome::nothingToDo();
  return setMachineVariableUnlessOthers(run, "python", kVariable, run.caBundleCurlFile);
}

// Without a Python only our own value counts: anything else is not this
// store's to tell about.
StoreState checkTrust(Run& run) {
  const StoreState state = checkMachineVariable(kVariable, run.caBundleCurlFile);
  if (state == StoreState::trusted) return state;
  return pythonInstalled(run) ? state : StoreState::absent;
}

// Deleted only while it names our bundle, Python or not.
RemoveOutcome removeOurs(Run& run) { return removeMachineVariable(kVariable, run.caBundleCurlFile); }

}  // namespace

extern const Store pythonStore{"python", install, checkTrust, removeOurs};
