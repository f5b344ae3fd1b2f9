// Steps 1 to 7: fetch the service's CA certificate over plain HTTP, check it,
// and keep it in the three CA files. Each file is replaced as one step (a
// temporary file renamed over it), so the list of every certificate ever
// downloaded survives a run that is stopped while it writes. The folders are
// secured first (installer/folder_rights.hpp): the run elevates what lands in
// them to machine-wide trust, and a standard user may have made them.
#include <memory>
#include <vector>

#include "actions/installation_info.hpp"
#include "app/assets.hpp"
#include "app/http_client.hpp"
#include "app/settings.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/steps.hpp"

namespace {

// The folders secured by the latest run, held open until the next run or the
// end of the process: certutil, git and Composer read from them later on.
std::vector<std::shared_ptr<void>> heldFolders;

std::string parentFolder(const std::string& path) {
  auto cut = path.find_last_of(kPathSeparator);
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Step 4: ProgramData\Kestrune, then CA inside it, each secured before
// anything is written into it; then no CA file that anyone but the machine's
// administrators could have placed or changed is left in it. The list's bytes
// are kept only when they were read through the handle that was checked. False:
// a folder is not secured, or a foreign file cannot be removed (and so could
// still reach a trust store if writing over it failed).
bool prepareCaFiles(std::string& listed) {
  heldFolders.clear();
  const std::string kestruneDir = parentFolder(caDir);
  (void)createFolders(parentFolder(kestruneDir));  // ProgramData, the system's own
  for (const std::string& folder : {kestruneDir, caDir}) {
    SecuredFolder secured = secureFolder(folder);
    if (!secured.secured()) return false;
    heldFolders.push_back(std::move(secured.hold));
  }
  for (const std::string* file : {&caListFile, &caLastFile, &caBundleCurlFile}) {
    CheckedRead read = readCheckedFile(*file);
    if (!read.trusted && !removeEntry(*file)) return false;
    if (file == &caListFile && read.trusted) listed = std::move(read.bytes);
  }
  return true;
}

}  // namespace

std::string mergeIntoList(const std::string& listed, const std::string& certificate, bool& changed) {
  changed = listed.find(certificate) == std::string::npos;
  if (!changed) return listed;
  return listed + "\n" + certificate + "\n";
}

bool downloadCertificate() {
  const std::string caDownloadUrl = "http://" + webHost() + "/kestrune-ca.crt";

  // Step 1: no reply at all ends the run without a line.
  auto reply = httpGet(caDownloadUrl);
  if (!reply) {
    installationInfo.setError(kErrorDownload);
    return false;
  }
  // Step 2: the line names the address asked for, not a redirect's target.
  message("download certificate from " + caDownloadUrl);
  // Step 3: exactly 200, the whole body, and the marker somewhere in it.
  const HttpReply& r = reply.value;
  if (r.status != 200 || !r.bodyComplete || r.body.find("-BEGIN CERTIFICATE-") == std::string::npos) {
    installationInfo.setError(kErrorDownload);
    return false;
  }
  const std::string& certificateText = r.body;

  // Step 4: folders that cannot be secured end the run as a refusal of the
  // root store would, before any CA file is written or handed over.
  std::string listed;
  if (!prepareCaFiles(listed)) {
    installationInfo.setError(kErrorInstall);
    return false;
  }

  // Step 5: a missing, unreadable or untrusted list counts as empty, so the
  // list starts again from the downloaded certificate.
  bool changed = false;
  std::string listText = mergeIntoList(listed, certificateText, changed);
  if (changed) (void)replaceFile(caListFile, listText);

  // Step 6: rewritten on every run, also when the list did not change.
  if (auto bundle = Asset("ui/dest/curl-cacert.crt")) {
    curlBundle = bundle.value + "\n" + listText;
    (void)replaceFile(caBundleCurlFile, curlBundle);
  }

  // Step 7.
  (void)replaceFile(caLastFile, certificateText);
  return true;
}
