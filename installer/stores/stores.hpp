// The stores of the installation sequence, one file each, in the order the
// sequence runs them (installer/store_table.cpp holds the table).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "installer/store.hpp"
#include "installer/system_folders.hpp"

extern const Store caFilesStore;          // the download and the three CA files
extern const Store windowsRootStore;      // the machine's root store, through certutil
extern const Store firefoxStore;          // each Firefox installation's preference file
extern const Store nodeJsStore;           // the machine variable NODE_EXTRA_CA_CERTS
extern const Store gitStore;              // git's http.sslCAInfo
extern const Store composerStore;         // Composer's cafile
extern const Store javaStore;             // each Java runtime's trust store
extern const Store userJavaStore;         // the trust store of the Java runtime in the user's profile alone
extern const Store googleDriveStore;      // each Google Drive profile's trust file
extern const Store driveDesktopStore;     // Google Drive for desktop's TrustedRootCertsFile
extern const Store thunderbirdStore;      // each Thunderbird installation's preference file
extern const Store pythonStore;           // the machine variable REQUESTS_CA_BUNDLE
extern const Store opensslStore;          // the machine variable SSL_CERT_FILE
extern const Store awsStore;              // the machine variable AWS_CA_BUNDLE
extern const Store gcloudStore;           // the machine variable CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE
extern const Store wslStore;              // each WSL distribution's trust anchors
extern const Store programStore;          // the program's own copy and its Apps & features entry
extern const Store scheduledRepairStore;  // the Task Scheduler's repair tasks of the machine and its users

// Firefox's and Thunderbird's enterprise policy ImportEnterpriseRoots.
extern const Store firefoxPolicyStore;
extern const Store thunderbirdPolicyStore;

// The CA files of a repair: the download as an installation makes it, then
// the three files as it writes them, each written only where it does not
// hold what it must already (a repair runs daily and at every start-up). A
// download that fails goes on from the CA files an installation left, and
// the log says so; without them it ends the run with the download's error.
struct CaFilesRepair {
  StoreOutcome outcome = StoreOutcome::done();
  bool newCertificate = false;  // the certificate was not the last one: every store takes it up
  bool written = false;         // some CA file was written
};
CaFilesRepair repairCaFiles(Run& run);

// The merge rule of the list file: the text read, unchanged when it already
// holds the certificate text, else with a line feed, the text and a line feed
// added. `changed` tells whether it must be written.
std::string mergeIntoList(const std::string& listed, const std::string& certificate, bool& changed);

// The SHA-1 thumbprints of the certificates in the list file and the last
// file, each once: what the root store and the Java stores hold of ours.
// Empty when neither file can be read. Read as readOurCaFile reads them.
std::vector<std::string> ourThumbprints(const Run& run);
// The same with the certificates that removals took back (caRemovedFile):
// what a removal takes out of a store that a user's sign-in cleans later.
std::vector<std::string> ourThumbprintsWithRemoved(const Run& run);
// The thumbprints of the last file alone: the run's current certificate.
std::vector<std::string> lastThumbprints(const Run& run);

// The bytes of one of the run's CA files (caListFile, caLastFile,
// caBundleCurlFile, the removal's records), read through the handle it was judged by, inside CA
// folders judged ours (installer/folder_rights.hpp); nothing when a folder or
// the file is missing or not ours.
std::optional<std::string> readOurCaFile(const Run& run, const std::string& file);

// The outcome of a store made of several places (installations, profiles,
// runtimes): a failure counts most, then a place left as it is, then a removal.
inline RemoveOutcome worseOf(RemoveOutcome a, RemoveOutcome b) {
  auto rank = [](RemoveOutcome o) {
    switch (o) {
      case RemoveOutcome::failed: return 3;
      case RemoveOutcome::changedSince: return 2;
      case RemoveOutcome::removed: return 1;
      case RemoveOutcome::nothingOfOurs: break;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

// The alias of the run's certificate in a Java trust store: the installation
// imports it without one, and keytool's default alias is "mykey".
inline constexpr const char* kJavaAlias = "mykey";

// The candidate Java homes, in the order they are tried: the Degoo runtime in
// the desktop user's local application data (`localAppData`; none when it is
// empty); then for each program-files root of `folders` (programFilesRoots),
// every folder of its Java folder (ordinal order of names) and its Android
// Studio runtime. A candidate need not exist. The first is the user's: its
// keytool runs as the desktop user. (The Java store tries more after these:
// installer/stores/java.cpp.)
std::vector<std::string> javaHomes(const std::string& localAppData, const SystemFolders& folders);
