// The one table of stores: each store's row and its traits. The installation,
// the removal, the per-user companion, the check and the pages (their rows and
// their progress) all take their stores from it.
#pragma once

#include <span>
#include <string_view>

#include "installer/store.hpp"
#include "installer/stores/stores.hpp"

// Whose store a row is: the machine's alone, or each user's too.
enum class Scope { machine, perUser };

struct StoreRow {
  const Store* store;
  // Whether the per-user companion runs this row in each user's own session,
  // and which store it runs then (null for a store of the machine alone).
  // Java's machine store covers the user's runtime too, which the companion
  // runs on its own. A trait of its own rather than a test of the pointer: a
  // build with the null-pointer sanitizers cannot test an address against
  // null at compile time.
  Scope scope;
  const Store* perUser;
  // Run one after another at the head of the installation, each awaited,
  // before the rest run at once.
  bool installedInOrder;
  // Kept by a removal while a store removed before it could not be cleaned:
  // what a later removal needs to finish the work (the CA files, which tell
  // what is ours; the program, whose entry starts the removal again). Such
  // rows are removed last, in table order.
  bool keptWhileOthersFail;
  // What the pages call the store.
  std::string_view englishLabel;
  std::string_view hebrewLabel;
};

// Every store's row, in the order of the installation. A row added here is
// installed, checked, removed, handed to the companion and shown by the pages
// without any other list to change. In this header so that the companion
// derives its own stores from it at compile time and links no other.
inline constexpr StoreRow kStoreTable[] = {
    // The download, its check and the three CA files: every later store reads
    // the files, the bundle and the held folders they make.
    {&caFilesStore, Scope::machine, nullptr, true, true, "Kestrune certificate files", "קובצי התעודה של Kestrune"},
    {&programStore, Scope::machine, nullptr, true, true, "Kestrune program (Apps & features)",
     "התוכנה של Kestrune (אפליקציות ותכונות)"},
    // Its failure ends the run before any other store has touched the machine.
    {&windowsRootStore, Scope::machine, nullptr, true, false, "Windows certificate store", "מאגר התעודות של Windows"},
    {&firefoxStore, Scope::machine, nullptr, false, false, "Firefox", "Firefox"},
    {&nodeJsStore, Scope::machine, nullptr, false, false, "Node.js", "Node.js"},
    {&gitStore, Scope::perUser, &gitStore, false, false, "Git", "Git"},
    {&composerStore, Scope::perUser, &composerStore, false, false, "Composer", "Composer"},
    {&javaStore, Scope::perUser, &userJavaStore, false, false, "Java", "Java"},
    {&googleDriveStore, Scope::perUser, &googleDriveStore, false, false, "Google Drive", "Google Drive"},
    {&driveDesktopStore, Scope::machine, nullptr, false, false, "Google Drive for desktop", "Google Drive למחשב"},
    {&thunderbirdStore, Scope::machine, nullptr, false, false, "Thunderbird", "Thunderbird"},
    {&pythonStore, Scope::machine, nullptr, false, false, "Python", "Python"},
    {&opensslStore, Scope::machine, nullptr, false, false, "OpenSSL tools (SSL_CERT_FILE)",
     "כלי OpenSSL (SSL_CERT_FILE)"},
    {&awsStore, Scope::machine, nullptr, false, false, "AWS CLI", "שורת הפקודה של AWS"},
    {&gcloudStore, Scope::machine, nullptr, false, false, "Google Cloud CLI", "שורת הפקודה של Google Cloud"},
    {&firefoxPolicyStore, Scope::machine, nullptr, false, false, "Firefox (enterprise policy)",
     "Firefox (מדיניות ארגונית)"},
    {&thunderbirdPolicyStore, Scope::machine, nullptr, false, false, "Thunderbird (enterprise policy)",
     "Thunderbird (מדיניות ארגונית)"},
    {&wslStore, Scope::perUser, &wslStore, false, false, "WSL distributions", "הפצות WSL"},
    {&scheduledRepairStore, Scope::machine, nullptr, false, false, "Scheduled repair (Task Scheduler)",
     "תיקון מתוזמן (מתזמן המשימות)"},
};
std::span<const StoreRow> storeTable();

// The stores of the rows kept while others fail, in table order: the tail of
// removalSequence().
std::span<const Store* const> keptWhileOthersFail();

// How many stores at the head of installationSequence() run one by one.
std::size_t installedInOrderCount();
