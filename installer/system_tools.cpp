// Steps 8 to 12: the Windows root store (the one step here that can end the
// run), Firefox's preference file, the Node.js machine variable, git and
// Composer. Each hands one of the CA files to its application.
#include "actions/installation_info.hpp"
#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/steps.hpp"

namespace {

// Makes Firefox read the Windows root store. 98 bytes, no final line feed.
constexpr std::string_view kFirefoxPreference =
    "/* Allows Firefox reading Windows certificates */\n"
    "pref(\"security.enterprise_roots.enabled\", true);";

// A tool that answers "--version" is configured; one that does not gets an
// empty line. git and Composer are the user's own tools, installed wherever
// the user chose and set up for the user's account: they are looked up on
// PATH by design, unlike Windows' own tools, which come from the system
// folder (systemProgram).
void configureTool(const char* tool, const std::vector<std::string>& configuration, const char* line) {
  if (!runCommand(tool, {"--version"})) {
    message("");
    return;
  }
  (void)runCommand(tool, configuration);
  message(line);
}

}  // namespace

bool windowsRootStore() {
  if (!runCommand(systemProgram("certutil"), {"-addstore", "Root", caLastFile})) {
    installationInfo.setError(kErrorInstall);
    return false;
  }
  message("windows install certificate");
  return true;
}

void firefox() {
  bool found = false;
  for (const char* root : programFilesRoots) {
    std::string folder = joinPath({systemDrive, root, "Mozilla Firefox", "defaults", "pref"});
    if (!exists(folder)) continue;  // never created
    (void)replaceFile(joinPath({folder, "kestrune-trust-win-certs.js"}), kFirefoxPreference);
    message("firefox install certificate");
    found = true;
  }
  if (!found) message("");
}

void nodeJs() {
  (void)runCommand(systemProgram("setx"), {"NODE_EXTRA_CA_CERTS", caListFile, "/m"});
  message("nodejs install certificate");
}

void git() {
  configureTool("git", {"config", "--global", "http.sslCAInfo", caBundleCurlFile}, "git install certificate");
}

void composer() {
  configureTool("composer", {"config", "--global", "cafile", caBundleCurlFile}, "composer install certificate");
}
