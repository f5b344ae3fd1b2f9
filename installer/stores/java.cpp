// Every Java runtime found in a fixed list of places gets the certificate of
// this run in its trust store, through its own keytool, under keytool's
// default alias (kJavaAlias). The removal deletes that alias only while its
// certificate is one of ours: an alias is a name anyone can reuse. What the
// alias holds is read from the store in this process where it can be
// (installer/java_keystore.hpp), which spares a check a Java start per
// runtime; keytool reads whatever that leaves, and makes every change.
#include <algorithm>
#include <functional>
#include <optional>

#include "base/settings.hpp"
#include "base/text.hpp"
#include "installer/certificate_reply.hpp"
#include "installer/command.hpp"
#include "installer/desktop_user.hpp"
#include "installer/files.hpp"
#include "installer/java_keystore.hpp"
#include "installer/machine_trust.hpp"
#include "installer/paths.hpp"
#include "installer/stores/stores.hpp"

std::vector<std::string> javaHomes(const std::string& localAppData, const SystemFolders& folders) {
  std::vector<std::string> homes;
  if (!localAppData.empty()) homes.push_back(joinPath({localAppData, "Degoo", "jre"}));
  for (const std::string& root : programFilesRoots(folders)) {
    std::string javaFolder = joinPath({root, "Java"});
    if (auto listing = listFolderNames(javaFolder))
      for (auto& name : listing.value) homes.push_back(joinPath({javaFolder, name}));
    homes.push_back(joinPath({root, "Android", "Android Studio", "jre", "jre"}));
  }
  return homes;
}

namespace {

// A runtime found: its trust store and its keytool, and whose it is.
struct JavaRuntime {
  std::string store;
  std::string keytool;
  bool usersOwn = false;  // in the desktop user's profile: keytool runs as the user
};

// Which runtimes a store handles: every one, or the desktop user's own.
enum class Runtimes { all, usersOwn };

std::vector<JavaRuntime> javaRuntimes(const Run& run, Runtimes which) {
  std::vector<JavaRuntime> runtimes;
  const std::string localAppData = localAppDataOf(run.desktopUser);
  const std::vector<std::string> homes =
      javaHomes(localAppData, which == Runtimes::all ? run.folders : SystemFolders{});
  for (std::size_t i = 0; i < homes.size(); ++i) {
    const std::string& home = homes[i];
    const bool usersOwn = i == 0 && !localAppData.empty();
    std::string store = joinPath({home, "lib", "security", "cacerts"});
    if (!exists(store)) store = joinPath({home, "jre", "lib", "security", "cacerts"});
    // Each runtime's own keytool, as it was installed: a tool of the user's
    // runtime, not one of Windows' own (those come from the system folder).
    std::string keytool = joinPath({home, "bin", "keytool.exe"});
    if (exists(store) && exists(keytool)) runtimes.push_back({std::move(store), std::move(keytool), usersOwn});
  }
  return runtimes;
}

// What keytool hands its JVM before `args`: a start that spends less on
// compiling and collecting (keytool's work is over in a moment, and most of
// its time is the JVM's start), and that a JVM which knows neither flag takes
// without a word.
const std::vector<std::string> kQuickJvm = {"-J-XX:+IgnoreUnrecognizedVMOptions", "-J-XX:TieredStopAtLevel=1",
                                            "-J-XX:+UseSerialGC"};

// The runtime's keytool, as the runtime's owner: the desktop user for the
// user's own runtime (a standard user may replace that one), this program
// for the machine's.
Result<std::string> keytool(const Run& run, const JavaRuntime& runtime, const std::vector<std::string>& args) {
  std::vector<std::string> all = kQuickJvm;
  all.insert(all.end(), args.begin(), args.end());
  return runtime.usersOwn ? runCommandAs(run.desktopUser, runtime.keytool, all) : runCommand(runtime.keytool, all);
}

// Calls `each` for every runtime at once (Run::atOnce), one result each, in
// the runtimes' order: what the store makes of them is decided after all,
// in that order.
template <class Result, class Each>
std::vector<Result> forEachRuntime(Run& run, const std::vector<JavaRuntime>& runtimes, Each each) {
  // One object each, written by one job alone (never a std::vector<bool>,
  // whose elements share words).
  struct One {
    Result value{};
  };
  std::vector<One> ones(runtimes.size());
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < runtimes.size(); ++i) jobs.push_back([&, i] { ones[i].value = each(runtimes[i]); });
  run.atOnce(jobs);
  std::vector<Result> results;
  for (const One& one : ones) results.push_back(one.value);
  return results;
}

// What the entry under our alias holds.
enum class Entry { none, ours, other };

// Whether every certificate has one of our thumbprints (hex digits in
// either case).
bool allOurs(const std::vector<std::string>& thumbprints, const std::vector<std::string>& ours) {
  for (const std::string& thumbprint : thumbprints)
    if (std::none_of(ours.begin(), ours.end(),
                     [&](const std::string& our) { return equalsIgnoringAsciiCase(our, thumbprint); }))
      return false;
  return true;
}

// The entry read from the store's bytes in this process, as the runtime's
// owner reads the file (the user's own runtime lies in their profile, where
// a link could lead a read of ours anywhere); nothing when the store is not
// one read and verified here, or the entry is a key: keytool decides those.
std::optional<Entry> entryReadHere(const Run& run, const JavaRuntime& runtime, const std::vector<std::string>& ours) {
  Result<std::string> bytes;
  if (runtime.usersOwn) {
    ActingAs user(run.desktopUser);
    if (!user.ok()) return std::nullopt;
    bytes = readKeystoreFile(runtime.store);
  } else {
    bytes = readKeystoreFile(runtime.store);
  }
  if (!bytes) return std::nullopt;
  auto store = readKeystore(bytes.value, javaTrustStorePassword());
  if (!store) return std::nullopt;
  // Of two entries under one alias, Java keeps the later.
  const KeystoreEntry* found = nullptr;
  for (const KeystoreEntry& entry : store.value.entries)
    if (entry.alias == kJavaAlias) found = &entry;
  if (found == nullptr) return Entry::none;
  if (!found->trustedCertificate) return std::nullopt;
  std::vector<std::string> thumbprints;
  for (const std::string& der : found->certificates) thumbprints.push_back(hexOf(sha1Digest(der)));
  return allOurs(thumbprints, ours) ? Entry::ours : Entry::other;
}

// The entry's certificate is known by its thumbprint: an entry under our
// alias that someone replaced with another certificate is not ours. Read
// here where the store allows, else exported by keytool.
Entry entryUnderOurAlias(const Run& run, const JavaRuntime& runtime, const std::vector<std::string>& ours) {
  if (auto entry = entryReadHere(run, runtime, ours)) return *entry;
  auto exported = keytool(run, runtime,
                          {"-exportcert", "-rfc", "-alias", kJavaAlias, "-storepass", javaTrustStorePassword(),
                           "-keystore", runtime.store});
  if (!exported) return Entry::none;
  auto thumbprints = certificateThumbprints(exported.value);
  if (!thumbprints || thumbprints.value.empty()) return Entry::other;
  return allOurs(thumbprints.value, ours) ? Entry::ours : Entry::other;
}

StoreOutcome install(Run& run, Runtimes which) {
  const auto runtimes = javaRuntimes(run, which);
  const auto imported = forEachRuntime<bool>(run, runtimes, [&](const JavaRuntime& runtime) {
    auto result = keytool(run, runtime,
                          {"-importcert", "-noprompt", "-trustcacerts", "-storepass", javaTrustStorePassword(), "-file",
                           run.caLastFile, "-keystore", runtime.store});
    // A second run finds the certificate there already: that counts as done.
    return result || result.value.find("already exists") != std::string::npos;
  });
  bool done = false;
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    if (!imported[i]) continue;
    run.message("java install certificate " + runtimes[i].store);
    done = true;
  }
  return StoreOutcome::doneIf(done);
}

// Trusted when every runtime holds a certificate of ours under our alias.
StoreState checkTrust(Run& run, Runtimes which) {
  const auto runtimes = javaRuntimes(run, which);
  if (runtimes.empty()) return StoreState::absent;
  const auto ours = ourThumbprints(run);
  const auto entries = forEachRuntime<Entry>(
      run, runtimes, [&](const JavaRuntime& runtime) { return entryUnderOurAlias(run, runtime, ours); });
  return std::all_of(entries.begin(), entries.end(), [](Entry entry) { return entry == Entry::ours; })
             ? StoreState::trusted
             : StoreState::notTrusted;
}

// Deletes our alias only where it holds one of our certificates (those
// that earlier removals took back too: a user's runtime is cleaned at their
// next sign-in, after the machine's removal).
RemoveOutcome removeOurs(Run& run, Runtimes which) {
  const auto ours = ourThumbprintsWithRemoved(run);
  const auto outcomes = forEachRuntime<RemoveOutcome>(run, javaRuntimes(run, which), [&](const JavaRuntime& runtime) {
    switch (entryUnderOurAlias(run, runtime, ours)) {
      case Entry::none: break;
      case Entry::other: return RemoveOutcome::changedSince;
      case Entry::ours: {
        auto deleted = keytool(
            run, runtime,
            {"-delete", "-alias", kJavaAlias, "-storepass", javaTrustStorePassword(), "-keystore", runtime.store});
        return deleted ? RemoveOutcome::removed : RemoveOutcome::failed;
      }
    }
    return RemoveOutcome::nothingOfOurs;
  });
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (RemoveOutcome one : outcomes) outcome = worseOf(outcome, one);
  return outcome;
}

}  // namespace

extern const Store javaStore{"java", [](Run& run) { return install(run, Runtimes::all); },
                             [](Run& run) { return checkTrust(run, Runtimes::all); },
                             [](Run& run) { return removeOurs(run, Runtimes::all); }};
extern const Store userJavaStore{"java", [](Run& run) { return install(run, Runtimes::usersOwn); },
                                 [](Run& run) { return checkTrust(run, Runtimes::usersOwn); },
                                 [](Run& run) { return removeOurs(run, Runtimes::usersOwn); }};
