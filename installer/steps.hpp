// The steps of the installation sequence and the values they share. `install`
// sets the values at the start of every run; the steps run one after another
// on the installation task, which alone reads and writes them.
#pragma once

#include <string>

// The CA paths: systemDrive is SystemDrive followed by one separator; the
// folder and its three files lie under it in ProgramData\Kestrune\CA.
extern std::string systemDrive;
extern std::string caDir;
extern std::string caListFile;
extern std::string caLastFile;
extern std::string caBundleCurlFile;
// The public CA bundle, a line feed and the list; what step 6 last wrote to
// caBundleCurlFile, and what every Google Drive profile receives.
extern std::string curlBundle;

// "Program Files (x86)", then "Program Files", both under systemDrive.
inline constexpr const char* programFilesRoots[] = {"Program Files (x86)", "Program Files"};

// Each step returns false when it ends the sequence.
bool downloadCertificate();  // steps 1 to 7: download, log, check, the three CA files
bool windowsRootStore();     // step 8
void firefox();              // step 9
void nodeJs();               // step 10
void git();                  // step 11
void composer();             // step 12
void javaTrustStores();      // step 13
void googleDrive();          // step 14; a file error ends it early, silently

// The merge rule of the list file: the text read, unchanged when it already
// holds the certificate text, else with a line feed, the text and a line feed
// added. `changed` tells whether it must be written.
std::string mergeIntoList(const std::string& listed, const std::string& certificate, bool& changed);
