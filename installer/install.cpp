// The installation sequence: fourteen steps, strictly in order, each awaited.
// Only two failures end it and reach the user (the download, and the Windows
// root store); every other step's failure shows as an empty or missing line.
#include "installer/install.hpp"

#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/steps.hpp"

std::string systemDrive;
std::string caDir;
std::string caListFile;
std::string caLastFile;
std::string caBundleCurlFile;
std::string curlBundle;

namespace {

void installCert() {
  if (!downloadCertificate()) return;
  if (!windowsRootStore()) return;
  firefox();
  nodeJs();
  git();
  composer();
  javaTrustStores();
  googleDrive();
}

}  // namespace

void install() {
  systemDrive = environmentVariable("SystemDrive") + kPathSeparator;
  caDir = joinPath({systemDrive, "ProgramData", "Kestrune", "CA"});
  caListFile = joinPath({caDir, "kestrune-ca-list.crt"});
  caLastFile = joinPath({caDir, "kestrune-ca-last.crt"});
  caBundleCurlFile = joinPath({caDir, "kestrune-ca-bundle-curl.crt"});
  installCert();
}
