// The stores of the installation sequence, one file each, in the order the
// sequence runs them (installer/install.cpp holds the table).
#pragma once

#include <string>
#include <vector>

#include "installer/store.hpp"

extern const Store caFilesStore;      // the download and the three CA files
extern const Store windowsRootStore;  // the machine's root store, through certutil
extern const Store firefoxStore;      // each Firefox installation's preference file
extern const Store nodeJsStore;       // the machine variable NODE_EXTRA_CA_CERTS
extern const Store gitStore;          // git's http.sslCAInfo
extern const Store composerStore;     // Composer's cafile
extern const Store javaStore;         // each Java runtime's trust store
extern const Store googleDriveStore;  // each Google Drive profile's trust file

// The merge rule of the list file: the text read, unchanged when it already
// holds the certificate text, else with a line feed, the text and a line feed
// added. `changed` tells whether it must be written.
std::string mergeIntoList(const std::string& listed, const std::string& certificate, bool& changed);

// The candidate Java homes, in the order they are tried: the Degoo runtime in
// LOCALAPPDATA; then for each program-files root under `systemDrive`, every
// folder of its Java folder (ordinal order of names) and its Android Studio
// runtime. A candidate need not exist.
std::vector<std::string> javaHomes(const std::string& systemDrive);
