// Steps 1 to 7: fetch the service's CA certificate over plain HTTP, check it,
// and keep it in the three CA files. Each file is replaced as one step (a
// temporary file renamed over it), so the list of every certificate ever
// downloaded survives a run that is stopped while it writes.
#include "actions/installation_info.hpp"
#include "app/assets.hpp"
#include "app/http_client.hpp"
#include "app/settings.hpp"
#include "installer/files.hpp"
#include "installer/steps.hpp"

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

  // Step 4: a failure here makes the writes below fail, which are ignored too.
  (void)createFolders(caDir);

  // Step 5: a missing or unreadable list counts as empty.
  bool changed = false;
  std::string listText = mergeIntoList(readWholeFile(caListFile).value, certificateText, changed);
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
