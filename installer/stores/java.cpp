// Every Java runtime found where the vendors install them (today's fixed
// places first, then the vendors' program-files folders, the machine's
// JAVA_HOME, the homes their registry keys name, and the runtimes IntelliJ
// and Gradle download into the user's profile), each store once however many
// names lead to it, gets the certificate of this run in its trust store,
// through its own keytool, under keytool's default alias (kJavaAlias). A
// runtime whose entry holds the run's certificate is left as it is; one that
// holds an older certificate of ours gets the current one in its place; one
// that holds someone else's is left. The removal deletes that alias only
// while its certificate is one of ours: an alias is a name anyone can reuse.
// What the alias holds is read from the store in this process where it can
// be (installer/java_keystore.hpp), which spares a check or a second
// installation a Java start per runtime; keytool reads whatever that leaves,
// and makes every change.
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
#include "installer/system_folders.hpp"
#include "installer/tool_folders.hpp"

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

// Who a runtime is, and so how its keytool may run.
enum class Owner {
  machine,  // in a program-files folder, as today's candidates: its keytool runs as this program
  placed,   // named by JAVA_HOME or the registry: its keytool runs as this program once its folders are checked
  user,     // in the desktop user's profile: read and run as the user
};

struct JavaHome {
  std::string home;
  Owner owner;
};

// A runtime found: its trust store and its keytool, and whose it is.
struct JavaRuntime {
  std::string store;
  std::string keytool;
  bool usersOwn = false;  // in the desktop user's profile: keytool runs as the user
};

// Which runtimes a store handles: every one, or the desktop user's own.
enum class Runtimes { all, usersOwn };

// `path` without separators at its end (Corretto's installer writes
// JAVA_HOME with one); nothing for a path that is not absolute, or names a
// variable that was never expanded.
std::optional<std::string> homeFolder(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty() || path.find('%') != std::string::npos) return std::nullopt;
  const bool windowsAbsolute = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  if (!windowsAbsolute && path[0] != '/' && path.rfind("\\\\", 0) != 0) return std::nullopt;
  return path;
}

// The folders the vendors install their runtimes into, below one
// program-files root: every folder of a vendor's folder, or of those whose
// names start so, or the named runtime folder inside each.
void vendorHomes(const std::string& root, std::vector<std::string>& homes) {
  struct Vendor {
    const char* folder;
    const char* prefix;  // of the names taken; "" for all
    const char* inside;  // the runtime inside each; nullptr for the folder itself
  };
  static const Vendor kVendors[] = {
      {"Eclipse Adoptium", "", nullptr}, {"Amazon Corretto", "", nullptr},
      {"Microsoft", "jdk-", nullptr},    {"Zulu", "", nullptr},
      {"BellSoft", "", nullptr},         {"JetBrains", "", "jbr"},
  };
  for (const Vendor& vendor : kVendors) {
    const std::string folder = joinPath({root, vendor.folder});
    auto listing = listFolderNames(folder);
    if (!listing) continue;
    for (const std::string& name : listing.value) {
      if (name.rfind(vendor.prefix, 0) != 0) continue;
      homes.push_back(vendor.inside ? joinPath({folder, name, vendor.inside}) : joinPath({folder, name}));
    }
  }
  homes.push_back(joinPath({root, "Android", "Android Studio", "jbr"}));
}

// The homes the vendors' installers name in the machine's registry, in
// both views (a 32-bit runtime's keys are under WOW6432Node): the
// JavaSoft keys that Oracle's installers write and the others (Corretto's
// among them) write for compatibility, and the keys of Eclipse Adoptium,
// Azul and Microsoft.
std::vector<std::string> registryHomes() {
  struct Key {
    const char* key;     // below SOFTWARE; one subkey of it per runtime
    const char* inside;  // the subkey of each that holds the value; "" for itself
    const char* value;
  };
  static const Key kKeys[] = {
      {"JavaSoft\\JDK", "", "JavaHome"},
      {"JavaSoft\\JRE", "", "JavaHome"},
      {"JavaSoft\\Java Development Kit", "", "JavaHome"},
      {"JavaSoft\\Java Runtime Environment", "", "JavaHome"},
      {"Eclipse Adoptium\\JDK", "hotspot\\MSI", "Path"},
      {"Eclipse Adoptium\\JRE", "hotspot\\MSI", "Path"},
      {"Azul Systems\\Zulu", "", "InstallationPath"},
      {"Microsoft\\JDK", "hotspot\\MSI", "Path"},
  };
  std::vector<std::string> homes;
  for (const char* view : {"SOFTWARE\\", "SOFTWARE\\WOW6432Node\\"})
    for (const Key& key : kKeys) {
      const std::string parent = std::string(view) + key.key;
      for (const std::string& name : machineRegistrySubkeys(parent)) {
        std::string subkey = parent + "\\" + name;
        if (*key.inside != '\0') subkey += std::string("\\") + key.inside;
        if (auto value = machineRegistryString(subkey, key.value))
          if (auto home = homeFolder(*value)) homes.push_back(*home);
      }
    }
  return homes;
}

// The runtimes IntelliJ and Gradle download into the user's profile.
std::vector<std::string> profileHomes(const std::string& profile) {
  std::vector<std::string> homes;
  if (profile.empty()) return homes;
  for (const std::string& folder : {joinPath({profile, ".jdks"}), joinPath({profile, ".gradle", "jdks"})})
    if (auto listing = listFolderNames(folder))
      for (const std::string& name : listing.value) homes.push_back(joinPath({folder, name}));
  return homes;
}

// The candidates of a run, in the order they are tried: today's
// (javaHomes) first, then the vendors' folders in each program-files root,
// JAVA_HOME, the registry's homes, and the user's downloaded runtimes.
// What lies in the profile is listed as the user.
std::vector<JavaHome> javaHomeCandidates(const Run& run, Runtimes which) {
  std::vector<JavaHome> candidates;
  const std::string localAppData = localAppDataOf(run.desktopUser);
  const std::vector<std::string> today =
      javaHomes(localAppData, which == Runtimes::all ? run.folders : SystemFolders{});
  for (std::size_t i = 0; i < today.size(); ++i)
    candidates.push_back({today[i], i == 0 && !localAppData.empty() ? Owner::user : Owner::machine});
  if (which == Runtimes::all) {
    std::vector<std::string> vendors;
    for (const std::string& root : programFilesRoots(run.folders)) vendorHomes(root, vendors);
    for (std::string& home : vendors) candidates.push_back({std::move(home), Owner::machine});
    if (auto javaHome = machineEnvironmentVariable("JAVA_HOME"))
      if (auto home = homeFolder(*javaHome)) candidates.push_back({*home, Owner::placed});
    for (std::string& home : registryHomes()) candidates.push_back({std::move(home), Owner::placed});
  }
  std::vector<std::string> inProfile;
  if (const std::string profile = profileOf(run.desktopUser); !profile.empty()) {
    ActingAs user(run.desktopUser);
    if (user.ok()) inProfile = profileHomes(profile);
  }
  for (std::string& home : inProfile) candidates.push_back({std::move(home), Owner::user});
  return candidates;
}

// Whether a runtime that JAVA_HOME or the registry names may have its
// keytool run, and its store written, with this program's rights: both
// folders must be ones that nobody but the machine's trusted principals may
// change or rename away (installer/tool_folders.hpp), as a user's tool
// folder is judged for its user. A runtime unpacked into a folder any user
// may write is passed over, and the run's notes say why.
bool placedRuntimeIsSafe(Run& run, const std::string& store, const std::string& keytool) {
  const std::string sid = thisUserSid();
  for (const std::string& folder : {parentPath(keytool), parentPath(store)}) {
    const Verdict verdict = checkToolFolder(folder, sid);
    if (!verdict.acceptable) {
      run.note("java: " + folder + " passed over: " + verdict.reason);
      return false;
    }
  }
  return true;
}

// Whether no folder on the way to `folder` is a link (or a junction): read
// as readToolFolder reads the folders of a user's tool.
bool reachedWithoutLinks(const std::string& folder) {
  auto chain = toolFolderChain(folder, kPathSeparator == '\\');
  if (!chain) return false;
  return std::all_of(chain->begin(), chain->end(), [](const std::string& each) { return bool(readToolFolder(each)); });
}

std::vector<JavaRuntime> javaRuntimes(Run& run, Runtimes which) {
  struct Found {
    JavaRuntime runtime;
    std::optional<FileIdentity> identity;
    int rank;  // which of the names of one store keeps it: the lowest, then the first
  };
  std::vector<Found> found;
  for (const JavaHome& candidate : javaHomeCandidates(run, which)) {
    const bool usersOwn = candidate.owner == Owner::user;
    std::optional<ActingAs> user;
    if (usersOwn) {
      user.emplace(run.desktopUser);
      if (!user->ok()) continue;
    }
    const std::string& home = candidate.home;
    std::string store = joinPath({home, "lib", "security", "cacerts"});
    if (!exists(store)) store = joinPath({home, "jre", "lib", "security", "cacerts"});
    // Each runtime's own keytool, as it was installed: a tool of the user's
    // runtime, not one of Windows' own (those come from the system folder).
    std::string keytool = joinPath({home, "bin", "keytool.exe"});
    if (!exists(store) || !exists(keytool)) continue;
    auto identity = fileIdentity(store);
    const bool direct = reachedWithoutLinks(parentPath(keytool));
    user.reset();
    if (candidate.owner == Owner::placed && !placedRuntimeIsSafe(run, store, keytool)) continue;
    found.push_back(
        {{std::move(store), std::move(keytool), usersOwn}, identity, (usersOwn ? 2 : 0) + (direct ? 0 : 1)});
  }
  // Each store once, however many names lead to it. A machine's name keeps
  // it before a user's (a link in the profile to a machine's runtime must
  // not make it one that the user's rights cannot write), and a name without
  // links before one through a link (whose keytool the user's runs refuse,
  // and whose target its maker may change); then the first name found.
  std::vector<JavaRuntime> runtimes;
  auto seenBefore = [&](std::size_t i) {
    if (!found[i].identity) return false;
    for (std::size_t k = 0; k < found.size(); ++k)
      if (k != i && found[k].identity == found[i].identity &&
          (found[k].rank < found[i].rank || (found[k].rank == found[i].rank && k < i)))
        return true;
    return false;
  };
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!seenBefore(i)) runtimes.push_back(found[i].runtime);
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

// What the entry under our alias holds: nothing; the run's current
// certificate; an older certificate of ours; someone else's; or a
// certificate keytool would not show (an export that printed none).
enum class Entry { none, current, older, other, unknown };

// Which thumbprints are ours, and of them which the run's current
// certificate: the last file's; all of ours where there is no last file to
// tell (a removal's, or a check after the last file was lost).
struct OurCertificates {
  std::vector<std::string> current;
  std::vector<std::string> all;
};

OurCertificates ourCertificates(const Run& run, std::vector<std::string> all) {
  std::vector<std::string> current = lastThumbprints(run);
  if (current.empty()) current = all;
  return {std::move(current), std::move(all)};
}

// Whether every certificate has one of `ours` (hex digits in either case).
bool allOf(const std::vector<std::string>& thumbprints, const std::vector<std::string>& ours) {
  for (const std::string& thumbprint : thumbprints)
    if (std::none_of(ours.begin(), ours.end(),
                     [&](const std::string& our) { return equalsIgnoringAsciiCase(our, thumbprint); }))
      return false;
  return true;
}

Entry entryOf(const std::vector<std::string>& thumbprints, const OurCertificates& ours) {
  if (thumbprints.empty()) return Entry::unknown;
  if (allOf(thumbprints, ours.current)) return Entry::current;
  return allOf(thumbprints, ours.all) ? Entry::older : Entry::other;
}

// The entry read from the store's bytes in this process, as the runtime's
// owner reads the file (the user's own runtime lies in their profile, where
// a link could lead a read of ours anywhere); nothing when the store is not
// one read and verified here, or the entry is a key: keytool decides those.
std::optional<Entry> entryReadHere(const Run& run, const JavaRuntime& runtime, const OurCertificates& ours) {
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
  return entryOf(thumbprints, ours);
}

// The entry as keytool exports it: none when the export fails.
Entry entryExported(const Run& run, const JavaRuntime& runtime, const OurCertificates& ours) {
  auto exported = keytool(run, runtime,
                          {"-exportcert", "-rfc", "-alias", kJavaAlias, "-storepass", javaTrustStorePassword(),
                           "-keystore", runtime.store});
  if (!exported) return Entry::none;
  auto thumbprints = certificateThumbprints(exported.value);
  return entryOf(thumbprints ? thumbprints.value : std::vector<std::string>{}, ours);
}

// The entry's certificate is known by its thumbprint: an entry under our
// alias that someone replaced with another certificate is not ours. Read
// here where the store allows, else exported by keytool.
Entry entryUnderOurAlias(const Run& run, const JavaRuntime& runtime, const OurCertificates& ours) {
  if (auto entry = entryReadHere(run, runtime, ours)) return *entry;
  return entryExported(run, runtime, ours);
}

Result<std::string> importCertificate(const Run& run, const JavaRuntime& runtime) {
  return keytool(run, runtime,
                 {"-importcert", "-noprompt", "-trustcacerts", "-storepass", javaTrustStorePassword(), "-file",
                  run.caLastFile, "-keystore", runtime.store});
}

Result<std::string> deleteOurAlias(const Run& run, const JavaRuntime& runtime) {
  return keytool(run, runtime,
                 {"-delete", "-alias", kJavaAlias, "-storepass", javaTrustStorePassword(), "-keystore", runtime.store});
}

// An older certificate of ours gives way to the current one under our
// alias: the runtime then trusts what Kestrune signs with now, and holds
// one entry of ours, which the removal takes out as before.
bool replaceOlder(const Run& run, const JavaRuntime& runtime) {
  return deleteOurAlias(run, runtime) && importCertificate(run, runtime);
}

// The runtime gets the run's certificate where it lacks it: no keytool
// runs when the entry holds it already, or holds someone else's (which is
// left, and counts as done as keytool's "already exists" always has).
bool installInto(const Run& run, const JavaRuntime& runtime, const OurCertificates& ours) {
  switch (entryReadHere(run, runtime, ours).value_or(Entry::unknown)) {
    case Entry::current:
    case Entry::other: return true;
    case Entry::older: return replaceOlder(run, runtime);
    case Entry::none:
    case Entry::unknown: break;
  }
  // A store not read here: keytool imports, and only an entry already
  // there costs an export, to learn whether it is an older one of ours.
  auto result = importCertificate(run, runtime);
  if (result) return true;
  if (result.value.find("already exists") == std::string::npos) return false;
  return entryExported(run, runtime, ours) == Entry::older ? replaceOlder(run, runtime) : true;
}

StoreOutcome install(Run& run, Runtimes which) {
  const auto runtimes = javaRuntimes(run, which);
  const OurCertificates ours = ourCertificates(run, ourThumbprints(run));
  const auto imported =
      forEachRuntime<bool>(run, runtimes, [&](const JavaRuntime& runtime) { return installInto(run, runtime, ours); });
  bool done = false;
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    if (!imported[i]) continue;
    run.message("java install certificate " + runtimes[i].store);
    done = true;
  }
  return StoreOutcome::doneIf(done);
}

// Trusted when every runtime holds the current certificate under our
// alias; someone else's in place where no runtime lacks ours otherwise (no
// entry, an older one of ours, one keytool would not show).
StoreState checkTrust(Run& run, Runtimes which) {
  const auto runtimes = javaRuntimes(run, which);
  if (runtimes.empty()) return StoreState::absent;
  const OurCertificates ours = ourCertificates(run, ourThumbprints(run));
  const auto entries = forEachRuntime<Entry>(
      run, runtimes, [&](const JavaRuntime& runtime) { return entryUnderOurAlias(run, runtime, ours); });
  bool othersInPlace = false;
  for (Entry entry : entries) {
    if (entry == Entry::other)
      othersInPlace = true;
    else if (entry != Entry::current)
      return StoreState::notTrusted;
  }
  return othersInPlace ? StoreState::othersInPlace : StoreState::trusted;
}

// Deletes our alias only where it holds one of our certificates (those
// that earlier removals took back too: a user's runtime is cleaned at their
// next sign-in, after the machine's removal).
RemoveOutcome removeOurs(Run& run, Runtimes which) {
  const auto all = ourThumbprintsWithRemoved(run);
  const OurCertificates ours{all, all};
  const auto outcomes = forEachRuntime<RemoveOutcome>(run, javaRuntimes(run, which), [&](const JavaRuntime& runtime) {
    switch (entryUnderOurAlias(run, runtime, ours)) {
      case Entry::none: break;
      case Entry::other:
      case Entry::unknown: return RemoveOutcome::changedSince;
      case Entry::current:
      case Entry::older: return deleteOurAlias(run, runtime) ? RemoveOutcome::removed : RemoveOutcome::failed;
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
