// The repair: what an installation set, put back where it is missing or
// stale, and a certificate the service has rolled out since taken up into
// every store. It runs at every start-up, daily and at every sign-in, so a
// store that holds what it must is only read: no tool that writes runs when
// everything is in place.
//
// Whether anything is installed is told by the CA files alone: the list or
// the last file, in CA folders judged ours. An installation writes them
// before any store, and only a removal that cleaned every store takes them
// out; nobody but the machine's administrators can place them (a file a
// standard user put there is not ours), so a repair after a removal finds
// none and re-adds nothing. The program's Apps & features entry is no such
// mark: it is one of the stores a repair puts back.
#include <span>
#include <string_view>
#include <vector>

#include "installer/install.hpp"
#include "installer/status.hpp"
#include "installer/store_table.hpp"
#include "installer/stores/stores.hpp"
#include "installer/system_folders.hpp"

void repair(StatusRecord& record) {
  Run run(record, systemFolders());
  const std::span<const Store* const> stores = installationSequence();
  // The CA files head the installation: they are both the mark that an
  // installation is here and what every later store reads.
  const Store& caFiles = *stores.front();
  if (caFiles.checkTrust(run) != StoreState::trusted) {
    run.message(kRepairNothingInstalled);
    return;
  }
  noteDesktopUser(run);
  // Every store is asked before the CA files are taken up: from then on the
  // run holds the CA folders, which a check's read of them would have to
  // open again (on Windows a held folder cannot be). A store the CA files'
  // step changes under it is set anyway: a new certificate sets every store,
  // and a bundle written anew was missing or stale, so were the stores
  // that compare with it.
  const std::span<const Store* const> others = stores.subspan(1);
  const std::vector<StoreState> states = storeStates(run, others, true);
  const CaFilesRepair taken = repairCaFiles(run);
  if (taken.outcome.kind == StoreOutcome::Kind::endsRun) {
    record.setError(taken.outcome.error);
    return;
  }
  std::vector<std::string_view> putBack;
  if (taken.written) putBack.push_back(caFiles.name);
  repairStores(run, record, others, states, installedInOrderCount() - 1, taken.newCertificate, putBack);
}
