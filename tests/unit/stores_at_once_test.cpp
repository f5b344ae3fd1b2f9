// The stores that run at once: they overlap, within the run's bound, and
// their lines reach the record in the table's order whatever order they are
// written in; a failure among them keeps the rules of the sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/install.hpp"
#include "installer/status.hpp"
#include "installer/store_table.hpp"
#include "installer/stores/stores.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(20);

// Where the stores of one test meet: how many have come, how many run now
// and the most that ever ran at once, and which ones have written.
struct Meeting {
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;
  int running = 0;
  int peak = 0;
  std::vector<int> wrote;

  // Counts this store in, then waits (bounded) until `count` have come.
  bool meet(int count) {
    std::unique_lock<std::mutex> hold(lock);
    ++arrived;
    changed.notify_all();
    return changed.wait_for(hold, kPatience, [&] { return arrived >= count; });
  }
  bool waitForWrite(int store) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, kPatience,
                            [&] { return std::find(wrote.begin(), wrote.end(), store) != wrote.end(); });
  }
  void enter() {
    std::lock_guard<std::mutex> hold(lock);
    peak = std::max(peak, ++running);
  }
  void leave(int store) {
    std::lock_guard<std::mutex> hold(lock);
    --running;
    wrote.push_back(store);
    changed.notify_all();
  }
};

// The test's meeting and record: the stores are plain functions.
Meeting* g_meeting = nullptr;
StatusRecord* g_record = nullptr;
int g_together = 0;  // how many stores meet before any goes on
std::vector<std::string> g_seenByFirst;

// The number of stores that are sure to run at once: no more than the bound.
int together() { return static_cast<int>(std::min<std::size_t>(3, Run::jobsAtOnce())); }

// Store I writes a line and a note, meets the others if it is one of the
// first g_together, and writes its last line. The first waits until the last
// of those has written everything before it writes its own last line.
template <int I>
StoreOutcome slowStore(Run& run) {
  g_meeting->enter();
  run.message(std::to_string(I) + " begins");
  run.note(std::to_string(I) + " noted");
  if (I < g_together && !g_meeting->meet(g_together)) throw std::runtime_error("the stores did not meet");
  if (I == 0) {
    if (!g_meeting->waitForWrite(g_together - 1)) throw std::runtime_error("the last store did not write");
    g_seenByFirst = g_record->snapshot().Log;
  }
  if (I == 1) {
    g_meeting->leave(I);
    return StoreOutcome::nothingToDo();
  }
  run.message(std::to_string(I) + " ends");
  g_meeting->leave(I);
  return StoreOutcome::done();
}

StoreOutcome writesFirst(Run& run) {
  run.message("first");
  return StoreOutcome::done();
}

const Store kFirst{"first", writesFirst};
const Store kSlow[] = {{"0", slowStore<0>}, {"1", slowStore<1>}, {"2", slowStore<2>}, {"3", slowStore<3>},
                       {"4", slowStore<4>}, {"5", slowStore<5>}, {"6", slowStore<6>}, {"7", slowStore<7>},
                       {"8", slowStore<8>}, {"9", slowStore<9>}};

class AtOnce : public ::testing::Test {
 protected:
  AtOnce() {
    g_meeting = &meeting;
    g_record = &record;
    g_together = together();
    g_seenByFirst.clear();
    record.setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(sinkLock);
      sunk.push_back(line);
    });
  }
  ~AtOnce() override {
    g_meeting = nullptr;
    g_record = nullptr;
  }

  Meeting meeting;
  StatusRecord record{nullptr};
  ::Run run{record, "/nonexistent-drive/"};
  std::mutex sinkLock;
  std::vector<std::string> sunk;  // the log file's lines: the record's and the notes
};

TEST_F(AtOnce, TheStoresOverlapAndTheirLinesComeInTheTablesOrder) {
  std::vector<const Store*> stores{&kFirst};
  for (const Store& store : kSlow) stores.push_back(&store);
  runStores(run, record, stores, 1);

  // Each of the first stores waited for the others to come: they ran at
  // once, and no more than the bound did.
  EXPECT_GE(meeting.peak, g_together);
  EXPECT_LE(meeting.peak, static_cast<int>(Run::jobsAtOnce()));
  // The later stores had written while the first was still running: the
  // record showed none of their lines.
  EXPECT_EQ(g_seenByFirst, (std::vector<std::string>{"first", "0 begins"}));

  std::vector<std::string> log{"first"};
  std::vector<std::string> file{"first"};
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    log.push_back(n + " begins");
    log.push_back(i == 1 ? "" : n + " ends");
    file.insert(file.end(), {n + " begins", "debug: " + n + " noted", log.back()});
  }
  InstallationInfo info = record.snapshot();
  EXPECT_EQ(info.Log, log);
  EXPECT_EQ(info.Error, "");
  std::lock_guard<std::mutex> hold(sinkLock);
  EXPECT_EQ(sunk, file);
}

// ---- failures among stores that run at once ---------------------------------

// Each of two stores meets the other, so that both run at once, then ends as
// its name says.
void meetTheOther() {
  if (!g_meeting->meet(2)) throw std::runtime_error("the stores did not meet");
}
StoreOutcome stopsAfterMeeting(Run& run) {
  meetTheOther();
  run.message("part");
  return StoreOutcome::stopped();
}
StoreOutcome endsTheRunAfterMeeting(Run&) {
  meetTheOther();
  return StoreOutcome::endsRun(kErrorInstall);
}
StoreState throwsAfterMeeting(Run&) {
  meetTheOther();
  throw std::runtime_error("broken");
}
StoreState trustedAfterMeeting(Run&) {
  meetTheOther();
  return StoreState::trusted;
}
RemoveOutcome failsAfterMeeting(Run&) {
  meetTheOther();
  return RemoveOutcome::failed;
}
RemoveOutcome removesAfterMeeting(Run&) {
  meetTheOther();
  return RemoveOutcome::removed;
}
StoreOutcome doesNothing(Run&) { return StoreOutcome::nothingToDo(); }
StoreOutcome failsTheDownload(Run&) { return StoreOutcome::endsRun(kErrorDownload); }

const Store kStopsOrThrowsOrFails{"fails", stopsAfterMeeting, throwsAfterMeeting, failsAfterMeeting};
const Store kEndsOrTrustsOrRemoves{"removes", endsTheRunAfterMeeting, trustedAfterMeeting, removesAfterMeeting};
const Store kNothing{"nothing", doesNothing};
const Store kDownloadFails{"download fails", failsTheDownload};

TEST_F(AtOnce, AFailureAmongThemKeepsTheSequencesRules) {
  // An installation: the stopped store's line stands with nothing added, the
  // run's error is the first in the table's order, and every store ran.
  runStores(
      run, record,
      std::vector<const Store*>{&kFirst, &kStopsOrThrowsOrFails, &kEndsOrTrustsOrRemoves, &kNothing, &kDownloadFails},
      1);
  InstallationInfo info = record.snapshot();
  EXPECT_EQ(info.Log, (std::vector<std::string>{"first", "part", ""}));
  EXPECT_EQ(info.Error, kErrorInstall);
}

TEST_F(AtOnce, AFailedCheckOrRemovalAmongThemKeepsTheRules) {
  EXPECT_EQ(checkStores(run, std::vector<const Store*>{&kStopsOrThrowsOrFails, &kEndsOrTrustsOrRemoves}, true),
            (std::vector<StoreState>{StoreState::notTrusted, StoreState::trusted}));
  EXPECT_EQ(record.snapshot().Log, (std::vector<std::string>{"fails: not trusted", "removes: trusted"}));

  // The CA files, kept while a store above failed, wait for the stores at
  // once and are then kept.
  StatusRecord removal(nullptr);
  ::Run removalRun(removal, "/nonexistent-drive/");
  meeting.arrived = 0;
  EXPECT_EQ(removeStores(removalRun,
                         std::vector<const Store*>{&kEndsOrTrustsOrRemoves, &kStopsOrThrowsOrFails, &caFilesStore},
                         true, keptWhileOthersFail()),
            (std::vector<std::string_view>{"fails", "ca files"}));
  EXPECT_EQ(removal.snapshot().Log, (std::vector<std::string>{"removes remove certificate", "fails: remove failed",
                                                              "ca files: kept, a store above failed"}));
}

// ---- a store's Java runtimes ------------------------------------------------

using testing_sandbox::slurp;
using testing_sandbox::spit;

// Three runtimes whose keytools each wait (bounded) until all have started:
// run one after another, the first would give up and its line be missing.
TEST(JavaAtOnce, TheRuntimesKeytoolsRunAtOnceAndTheLinesKeepTheRuntimesOrder) {
  char pattern[] = "/tmp/ardentix-java-at-once-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path drive = root / "C";
  const fs::path started = root / "started";
  const int count = together();
  const std::string keytool = "#!/bin/sh\necho \"$*\" >>'" + started.string() +
                              "'\n"
                              "i=0\n"
                              "while [ \"$(/usr/bin/wc -l <'" +
                              started.string() + "')\" -lt " + std::to_string(count) +
                              " ]; do\n"
                              "  i=$((i + 1)); [ $i -gt 400 ] && exit 1\n"
                              "  /bin/sleep 0.05\n"
                              "done\n";
  for (const char* home : {"Program Files (x86)/Java/a", "Program Files/Java/b", "Program Files/Java/c"}) {
    spit(drive / home / "lib" / "security" / "cacerts", "store");
    spit(drive / home / "bin" / "keytool.exe", keytool);
    fs::permissions(drive / home / "bin" / "keytool.exe", fs::perms::owner_all);
    if (count < 3 && std::string(home).ends_with("c")) break;
  }

  StatusRecord record(nullptr);
  ::Run run(record, drive.string() + "/");
  EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::done);
  std::vector<std::string> lines;
  for (const std::string& home : javaHomes("", run.folders))
    if (fs::exists(fs::path(home) / "bin" / "keytool.exe"))
      lines.push_back("java install certificate " + (fs::path(home) / "lib" / "security" / "cacerts").string());
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(record.snapshot().Log, lines) << slurp(started);
  fs::remove_all(root);
}

}  // namespace
