// The CA files: fetch the service's CA certificate (over HTTPS, or over plain
// HTTP with pinned fingerprints), check it, and keep it in the three CA files,
// which every later store reads. Nothing of a reply that fails a check is
// kept: the run ends before any file or store is touched. Each file is
// replaced as one step (a temporary file renamed over it), so the list of
// every certificate ever downloaded survives a run that is stopped while it
// writes. The folders are
// secured first (installer/folder_rights.hpp): the run elevates what lands in
// them to machine-wide trust, and a standard user may have made them. The
// removal and the check read and delete only through folders judged ours.
#include <algorithm>
#include <optional>

#include "base/assets.hpp"
#include "base/http_client.hpp"
#include "base/settings.hpp"
#include "installer/certificate_reply.hpp"
#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/installed_program.hpp"
#include "installer/machine_trust.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"
#include "installer/stores/ca_folders.hpp"
#include "installer/stores/stores.hpp"

namespace {

// The list file as the run found it.
struct FoundList {
  std::string bytes;
  // False when a file stands there whose bytes could not be read: it may hold
  // every certificate ever downloaded, so it is left as it is.
  bool readable = true;
  // The last file's and the bundle's bytes, when they are files of ours.
  std::optional<std::string> last;
  std::optional<std::string> bundle;
};

// ProgramData\Kestrune, then CA inside it, each secured before anything is
// written into it: kept when it is ours, else made anew after whatever stood
// there is renamed aside (installer/folder_rights.hpp). Then no CA file that
// anyone but the machine's administrators could have placed or changed is
// left in it: a name that is not a plain file of ours (a folder, a link, a
// file of someone else) is renamed aside too, so that it never blocks the
// writes. The list's bytes are kept only when they were read through the
// handle that was checked. False: a folder cannot be secured, or something in
// the way of a CA file cannot be moved aside.
bool prepareCaFiles(Run& run, FoundList& list) {
  const std::string kestruneDir = parentPath(run.caDir);
  (void)createFolders(parentPath(kestruneDir));  // ProgramData, the system's own
  for (const std::string& folder : {kestruneDir, run.caDir}) {
    SecuredFolder secured = secureFolder(folder);
    if (!secured.report.movedTo.empty()) run.note("moved aside " + folder + " (" + secured.report.reason + ")");
    if (!secured.secured()) {
      run.note("cannot secure " + folder + ": " + secured.report.error);
      return false;
    }
    run.heldFolders.push_back(std::move(secured.hold));
  }
  for (const std::string* file : {&run.caListFile, &run.caLastFile, &run.caBundleCurlFile}) {
    CheckedRead read = readCheckedFile(*file);
    if (!read.trusted && !moveEntryAside(*file)) return false;
    if (file == &run.caLastFile && read.trusted && read.present) list.last = std::move(read.bytes);
    if (file == &run.caBundleCurlFile && read.trusted && read.present) list.bundle = std::move(read.bytes);
    if (file != &run.caListFile || !read.trusted) continue;
    if (read.present)
      list.bytes = std::move(read.bytes);
    else
      list.readable = !exists(*file);
  }
  return true;
}

// The pins in force, or why the download may not be made at all: a scheme
// other than https or http, pins that do not parse, or plain HTTP without
// pins (the build refuses that setting; this holds for any other way in).
Result<std::vector<std::string>> downloadPins(const std::string& scheme) {
  using R = Result<std::vector<std::string>>;
  if (scheme != "https" && scheme != "http")
    return R::failure("the download scheme \"" + scheme + "\" is not https or http");
  auto pins = parsePins(caPinsSetting());
  if (!pins) return R::failure("the pinned fingerprints do not parse: " + pins.error);
  if (scheme == "http" && pins.value.empty()) return R::failure("plain HTTP without pinned fingerprints");
  return pins;
}

// The download refused: why, on the program's output, and the run's end.
StoreOutcome refuse(Run& run, const std::string& why, const std::string& sha256Hex = {}) {
  run.note("download refused: " + why + (sha256Hex.empty() ? "" : ", SHA-256 " + sha256Hex));
  return StoreOutcome::endsRun(kErrorDownload);
}

// Steps 1 to 3: the certificate the service serves, into `certificateText`;
// a download that fails gives the outcome that ends the run (done otherwise).
StoreOutcome download(Run& run, std::string& certificateText) {
  const std::string scheme = caDownloadScheme();
  const std::string caDownloadUrl = scheme + "://" + webHost() + "/kestrune-ca.crt";
  auto pins = downloadPins(scheme);
  if (!pins) return refuse(run, pins.error);

  // Step 1: no reply at all (which includes a server that could not prove
  // who it is) ends the run without a line.
  HttpOptions options;
  options.bodyLimit = kCertificateReplyLimit;
  auto reply = httpGet(caDownloadUrl, options);
  if (!reply) return refuse(run, reply.error);
  // Step 2: the line names the address asked for, not a redirect's target.
  run.message("download certificate from " + caDownloadUrl);
  // Step 3: exactly 200, the whole body, and a body that is what a CA
  // certificate reply must be.
  const HttpReply& r = reply.value;
  if (r.status != 200) return refuse(run, "status " + std::to_string(r.status));
  if (r.bodyTooLarge)
    return refuse(run, "the reply is over the limit of " + std::to_string(kCertificateReplyLimit) + " bytes");
  if (!r.bodyComplete) return refuse(run, "the reply's body broke off");
  ReplyCheck check = checkCertificateReply(r.body, pins.value);
  if (!check.accepted) return refuse(run, check.reason, check.sha256Hex);
  certificateText = r.body;
  return StoreOutcome::done();
}

// Steps 5 to 7: `certificateText` into the CA files found as `found`.
// `onlyChanged`: a file that already holds what it would be given is not
// written again (a repair, which runs daily and at every start-up);
// `written` tells whether any file was.
StoreOutcome keepCertificate(Run& run, const std::string& certificateText, const FoundList& found, bool onlyChanged,
                             bool& written) {
  // Steps 5 to 7 write the list, then the bundle, then the last file; the
  // last file goes last, as the mark that the whole set holds the
  // certificate. A certificate that is not yet the last one is new to the
  // stores, and then a file that cannot be written ends the run, before any
  // store is set from files that lack it (certutil and Java read the last
  // file, git, Composer and Python the bundle, Node.js the list). What was
  // written before the failure stays: a list that gained the certificate
  // beside the old ones is still a set of ours, and a bundle holding it is
  // harmless; the last file still names the old certificate, so the next run
  // counts it as new again. A certificate that is already the last one: a
  // rewrite that fails leaves files that already hold it, and the run goes on.
  const bool fresh = found.last != certificateText;
  written = false;
  auto write = [&](const std::string& file, std::string_view bytes, const std::optional<std::string>& there) {
    if (onlyChanged && there == bytes) return true;
    const Status status = replaceFile(file, bytes);
    if (!status) run.note("ca files: " + file + " not written: " + status.error);
    written = written || static_cast<bool>(status);
    return status || !fresh;
  };

  // Step 5: a missing or untrusted list counts as empty, so the list starts
  // again from the downloaded certificate. One that cannot be read is never
  // replaced (that would drop what it holds): it stays as it is, and the
  // bundle carries the downloaded certificate alone.
  bool changed = false;
  std::string listText = mergeIntoList(found.bytes, certificateText, changed);
  if (changed && found.readable && !write(run.caListFile, listText, std::nullopt))
    return StoreOutcome::endsRun(kErrorInstall);

  // Step 6: rewritten on every installation, also when the list did not
  // change.
  if (auto bundle = Asset("ui/dest/curl-cacert.crt")) {
    run.curlBundle = bundle.value + "\n" + listText;
    if (!write(run.caBundleCurlFile, run.curlBundle, found.bundle)) return StoreOutcome::endsRun(kErrorInstall);
  }

  // Step 7.
  if (!write(run.caLastFile, certificateText, found.last)) return StoreOutcome::endsRun(kErrorInstall);
  return StoreOutcome::done();
}

StoreOutcome install(Run& run) {
  std::string certificateText;
  if (StoreOutcome got = download(run, certificateText); got.kind == StoreOutcome::Kind::endsRun) return got;

  // Step 4: folders that cannot be secured end the run as a refusal of the
  // root store would, before any CA file is written or handed over.
  FoundList found;
  if (!prepareCaFiles(run, found)) return StoreOutcome::endsRun(kErrorInstall);
  bool written = false;
  return keepCertificate(run, certificateText, found, false, written);
}

// Present while the run's certificate is kept here, in folders and files of
// ours.
StoreState checkTrust(Run& run) {
  OurCaFolders folders = openOurCaFolders(run);
  if (!folders.ours()) return StoreState::notTrusted;
  for (const std::string* file : {&run.caLastFile, &run.caListFile}) {
    CheckedRead read = readCheckedFile(*file);
    if (read.trusted && read.present) return StoreState::trusted;
  }
  return StoreState::notTrusted;
}

// The list and the last file, then the CA folder and ProgramData\Kestrune,
// each only when nothing else is left in it (left as it is otherwise). The
// bundle is not deleted but keeps the public roots alone: a git or Composer
// setting of any user of the machine may name it, and only the desktop
// user's are unset now; a setting that names a missing file would break
// that user's tool. So the bundle, and with it the CA folder, stay until an
// installation fills them again; so do the records of what was removed
// (keepRemovalRecords), by which the users' sign-ins clean their own stores
// later. All of it only
// through folders judged ours, and each file deleted through the handle it
// was judged by: a folder someone else made, or a link, holds nothing of ours
// and nothing in or behind it is deleted.
// The bundle of ours, rewritten to the public roots alone; one that is
// already that, or missing, is nothing of ours; one that is not ours is left.
RemoveOutcome keepPublicRootsOnly(Run& run) {
  CheckedRead read = readCheckedFile(run.caBundleCurlFile);
  if (!read.present) return RemoveOutcome::nothingOfOurs;
  if (!read.trusted) return RemoveOutcome::changedSince;
  auto roots = Asset("ui/dest/curl-cacert.crt");
  if (!roots) {
    // No public roots to keep (a program built without them): it goes.
    const CheckedRemoval removal = removeCheckedFile(run.caBundleCurlFile);
    return removal == CheckedRemoval::removed  ? RemoveOutcome::removed
           : removal == CheckedRemoval::failed ? RemoveOutcome::failed
                                               : RemoveOutcome::changedSince;
  }
  if (read.bytes == roots.value) return RemoveOutcome::nothingOfOurs;
  return replaceFile(run.caBundleCurlFile, roots.value) ? RemoveOutcome::removed : RemoveOutcome::failed;
}

// What the users who have not signed in since still hold of ours, kept for
// their companion's removal: the certificates of the list and the last file
// (merged into those of earlier removals) and the bundle as it is. A record
// that cannot be written leaves those users' Java entries and Drive files
// as they are, which the log says; the machine's removal goes on. Kept only
// where an installation registered the per-user part.
void keepRemovalRecords(Run& run) {
  CheckedRead earlier = readCheckedFile(run.caRemovedFile);
  std::string record = earlier.trusted && earlier.present ? earlier.bytes : std::string();
  bool changed = false;
  for (const std::string* file : {&run.caListFile, &run.caLastFile}) {
    CheckedRead read = readCheckedFile(*file);
    if (!read.trusted || !read.present || read.bytes.empty()) continue;
    bool merged = false;
    record = mergeIntoList(record, read.bytes, merged);
    changed = changed || merged;
  }
  if (changed && !replaceFile(run.caRemovedFile, record)) run.note("ca files: " + run.caRemovedFile + " not written");
  CheckedRead bundle = readCheckedFile(run.caBundleCurlFile);
  auto roots = Asset("ui/dest/curl-cacert.crt");
  if (bundle.trusted && bundle.present && !(roots && bundle.bytes == roots.value) &&
      !replaceFile(run.caRemovedBundleFile, bundle.bytes))
    run.note("ca files: " + run.caRemovedBundleFile + " not written");
}

RemoveOutcome removeOurs(Run& run) {
  OurCaFolders folders = openOurCaFolders(run);
  if (!folders.kestrune.secured()) {
    if (folders.kestrune.report.existed) run.note("ca files: " + folders.kestrune.report.reason);
    return RemoveOutcome::nothingOfOurs;
  }
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  if (!folders.ca.secured()) {
    if (folders.ca.report.existed) {
      run.note("ca files: " + folders.ca.report.reason);
      return RemoveOutcome::nothingOfOurs;
    }
  } else {
    if (perUserPartRegistered()) keepRemovalRecords(run);
    for (const std::string* file : {&run.caListFile, &run.caLastFile}) {
      switch (removeCheckedFile(*file)) {
        case CheckedRemoval::missing: break;
        case CheckedRemoval::removed: outcome = worseOf(outcome, RemoveOutcome::removed); break;
        case CheckedRemoval::notOurs: outcome = worseOf(outcome, RemoveOutcome::changedSince); break;
        case CheckedRemoval::failed: outcome = worseOf(outcome, RemoveOutcome::failed); break;
      }
    }
    outcome = worseOf(outcome, keepPublicRootsOnly(run));
  }
  for (SecuredFolder* folder : {&folders.ca, &folders.kestrune}) {
    if (!folder->secured()) continue;  // the CA folder is missing
    if (removeHeldFolder(*folder)) {
      outcome = worseOf(outcome, RemoveOutcome::removed);
    } else if (folder == &folders.ca &&
               (exists(run.caBundleCurlFile) || exists(run.caRemovedFile) || exists(run.caRemovedBundleFile))) {
      break;  // the CA folder keeps the bundle and the records, ProgramData\Kestrune with it
    } else if (folder == &folders.kestrune && exists(joinPath({run.caDir, "..", "logs"}))) {
      // ProgramData\Kestrune keeps the program's log, this removal's with it.
      break;
    } else {
      outcome = worseOf(outcome, RemoveOutcome::changedSince);
      break;  // the parent holds this folder still
    }
  }
  return outcome;
}

}  // namespace

std::string mergeIntoList(const std::string& listed, const std::string& certificate, bool& changed) {
  changed = listed.find(certificate) == std::string::npos;
  if (!changed) return listed;
  return listed + "\n" + certificate + "\n";
}

CaFilesRepair repairCaFiles(Run& run) {
  CaFilesRepair repair;
  std::string certificateText;
  const StoreOutcome got = download(run, certificateText);
  FoundList found;
  if (!prepareCaFiles(run, found)) {
    repair.outcome = StoreOutcome::endsRun(got.kind == StoreOutcome::Kind::endsRun ? got.error : kErrorInstall);
    return repair;
  }
  if (got.kind == StoreOutcome::Kind::endsRun) {
    // The files an installation left still say what the stores must hold;
    // only a certificate the service has since rolled out is missed, and the
    // next repair takes it up.
    if (!found.last || found.last->empty()) {
      repair.outcome = got;
      return repair;
    }
    run.message("repair: the download failed, going on from the CA files");
    certificateText = *found.last;
  }
  repair.newCertificate = found.last != certificateText;
  repair.outcome = keepCertificate(run, certificateText, found, true, repair.written);
  return repair;
}

extern const Store caFilesStore{"ca files", install, checkTrust, removeOurs};
