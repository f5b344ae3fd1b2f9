// The POSIX command runner against a real child (cmd_helper): output order,
// exit codes, arguments, standard input, the time bound, PATH lookup, and
// descriptors; and exists().
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "installer/command.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHelper = CMD_HELPER;

// What cmd_helper's "args" mode prints for this argv.
std::string framed(const std::vector<std::string>& argv) {
  // The length in bytes goes before each argument, so one that holds a line feed or a colon cannot
  // be taken for two: "two words" becomes "9:two words" and a line end.
  std::string out;
  for (const auto& a : argv) out += std::to_string(a.size()) + ":" + a + "\n";
  return out;
}

void writeFile(const fs::path& path, const std::string& text, fs::perms perms) {
  // The stream is a temporary and closes at the end of this statement, so the text is written out
  // before the permissions change. That order matters for files that end up without write
  // permission.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// A folder of its own for each object, removed with all it holds when the object goes, also when
// an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "command-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and the
    // final name is known only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // With an error code remove_all reports a failure through it instead of throwing, which in a
    // destructor would end the program.
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Times a call; the result and how long it took.
template <class F>
auto timed(F&& f) {
  // The clock is steady, so a change of the system time during the call cannot distort the bounds
  // the tests check.
  const auto start = Clock::now();
  auto result = f();
  return std::make_pair(std::move(result), Clock::now() - start);
}

TEST(CommandRunner, CombinesBothStreamsInTheOrderWritten) {
  // The helper writes to its two streams in turn. Reading them through separate pipes would lose
  // the order between them.
  auto r = runCommand(kHelper, {"interleave"});
  EXPECT_TRUE(r) << r.error;
  EXPECT_EQ(r.value, "out1\nerr1\nout2\nerr2\nout3\nerr3\n");
}

TEST(CommandRunner, ReportsTheExitCodeAndKeepsTheOutput) {
  // 255 is the largest code a POSIX parent gets from the usual wait status, which carries only the
  // low eight bits.
  for (int code : {0, 1, 2, 42, 255}) {
    auto r = runCommand(kHelper, {"exit", std::to_string(code), "said"});
    EXPECT_EQ(r.value, "said!") << code;
    if (code == 0) {
      EXPECT_TRUE(r) << r.error;
    } else {
      EXPECT_FALSE(r) << code;
      EXPECT_NE(r.error.find(std::to_string(code)), std::string::npos) << r.error;
    }
  }
}

// What the child wrote before the signal must still be returned beside the error.
TEST(CommandRunner, AChildEndedBySignalIsAnError) {
  auto r = runCommand(kHelper, {"signal"});
  EXPECT_FALSE(r);
  EXPECT_EQ(r.value, "before\n");
}

TEST(CommandRunner, AProgramThatCannotBeFoundIsAnErrorWithoutOutput) {
  TempDir dir;
  // A proper script that lacks only the permission to run, so nothing but that can be the reason
  // it does not start.
  writeFile(dir.path() / "not-executable", "#!/bin/sh\necho ran\n", fs::perms::owner_read | fs::perms::owner_write);
  const std::string cases[] = {
      "",
      "kestrune-surely-no-such-program",
      "/nonexistent-folder/cmd_helper",
      dir.path().string(),  // a folder
      (dir.path() / "not-executable").string(),
  };
  for (const auto& name : cases) {
    auto r = runCommand(name, {"interleave"});
    EXPECT_FALSE(r) << quote(name);
    EXPECT_EQ(r.value, "") << quote(name);
  }
}

// A shell anywhere on the way would expand the * and $HOME and run what follows the semicolon. The
// empty argument must arrive as well, not vanish.
TEST(CommandRunner, ArgumentsArriveWhole) {
  const std::vector<std::string> args{"args",           "two words",       "",          R"("quoted")",
                                      R"(back\slash\)", "line\nfeed",      "tab\there", "*",
                                      "$HOME",          "; echo injected", "ünïcode ✓"};
  auto r = runCommand(kHelper, args);
  ASSERT_TRUE(r) << r.error;
  std::vector<std::string> argv{kHelper};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(r.value, framed(argv));
}

TEST(CommandRunner, StandardInputIsTheNullDeviceAtItsEnd) {
  // A generous bound: only a hanging read would come near it.
  auto [r, took] = timed([] { return runCommand(kHelper, {"stdin"}, 10s); });
  EXPECT_TRUE(r) << r.error;
  EXPECT_EQ(r.value, "null 0 eof\n");
  // Half the bound: a read that hung until the child was ended would take the full ten seconds.
  EXPECT_LT(took, 5s);
}

TEST(CommandRunner, ReadsLargeOutputWhole) {
  // Far more than a pipe holds, so the runner has to read while the child is still writing. If it
  // waited for the exit first, the child would block on a full pipe.
  auto r = runCommand(kHelper, {"spam", "8"});
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(r.value.size(), 8u * 1024 * 1024);
  std::string expected;
  expected.reserve(r.value.size());
  // Fifteen digits, the line end and the terminating zero. Without the zero a line is 16 bytes, so
  // 8 MiB take 524288 lines.
  char line[17];
  for (long i = 0; i < 8L * 1024 * 1024 / 16; ++i) {
    std::snprintf(line, sizeof line, "%015ld\n", i);
    expected += line;
  }
  EXPECT_TRUE(r.value == expected);  // no dump of 8 MiB on failure
}

TEST(CommandRunner, AChildOutlivingTheBoundIsEnded) {
  struct Case {
    const char* mode;
    const char* output;
  } cases[] = {
      {"sleep", "sleeping\n"}, {"quiet-sleep", "closing\n"},  // output at its end long before the child
  };
  for (const auto& c : cases) {
    auto [r, took] = timed([&] { return runCommand(kHelper, {c.mode}, 300ms); });
    EXPECT_FALSE(r) << c.mode;
    EXPECT_EQ(r.value, c.output);  // what was read before the bound is kept
    // Shows that the end of the output is not taken for the end of the child: the second mode
    // closes its output early and still has to use up the bound.
    EXPECT_GE(took, 300ms) << c.mode;
    EXPECT_LT(took, 3s) << c.mode;
  }
}

TEST(CommandRunner, NoDescriptorOfThisProcessReachesTheChild) {
  // Opened without close-on-exec, the way careless library code does.
  int stray = ::open("/dev/null", O_RDONLY);
  int strayPipe[2];
  ASSERT_GE(stray, 0);
  ASSERT_EQ(::pipe(strayPipe), 0);
  // Has to run while the three descriptors are open; they are closed only after the child has
  // listed its own.
  auto r = runCommand(kHelper, {"fds"});
  ::close(stray);
  ::close(strayPipe[0]);
  ::close(strayPipe[1]);
  EXPECT_TRUE(r) << r.error;
  EXPECT_EQ(r.value, "0\n1\n2\n");
}

// An ignored signal and a blocked mask both survive exec, unlike a handler, so the runner has to
// reset them for the child.
TEST(CommandRunner, TheChildStartsWithDefaultSignalHandling) {
  // The program ignores SIGPIPE and a thread may block signals; neither is
  // the child's business.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  sigset_t block;
  sigset_t savedMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &savedMask);

  // Must be called from this thread, since the mask was changed for this thread alone. Both
  // settings are put back before the results are checked, so later tests do not inherit them.
  auto r = runCommand(kHelper, {"signals"});

  ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_TRUE(r) << r.error;
  EXPECT_EQ(r.value, "SIGPIPE default, none blocked\n");
}

TEST(CommandRunner, ConcurrentRunsKeepTheirOutputApart) {
  constexpr int kThreads = 6;
  constexpr int kRuns = 8;
  // Sized before the threads start, and each thread adds only to its own entry, so no lock is
  // needed. The main thread reads the entries after the joins.
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRuns; ++i) {
        std::string token = "thread " + std::to_string(t) + " run " + std::to_string(i);
        // Even runs expect success, odd ones a failure with code t + 1, which is never 0. Output
        // or a status that strayed from another run shows up as the wrong token or result.
        if (i % 2 == 0) {
          auto r = runCommand(kHelper, {"args", token});
          if (!r || r.value != framed({kHelper, "args", token})) failures[t].push_back(token + ": " + r.value);
        } else {
          auto r = runCommand(kHelper, {"exit", std::to_string(t + 1), token});
          if (r || r.value != token + "!") failures[t].push_back(token + ": " + r.value);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
}

// Runs with PATH pointed at folders of the test's own.
class CommandRunnerPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) m_savedPath = p;
  }
  // Tells a PATH that was not set from an empty one and removes the variable in the first case. It
  // runs before m_dir is destroyed, so PATH no longer names the test's folders when they are
  // deleted.
  void TearDown() override {
    if (m_savedPath)
      ::setenv("PATH", m_savedPath->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  fs::path folder(const std::string& name) {
    fs::path p = m_dir.path() / name;
    fs::create_directories(p);
    return p;
  }
  // Changes the environment of the whole process, so tests that call it belong in this fixture,
  // where TearDown undoes it.
  static void setPath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  TempDir m_dir;

 private:
  std::optional<std::string> m_savedPath;
};

TEST_F(CommandRunnerPath, FindsAProgramOnPathAndPassesTheNameAsGiven) {
  fs::path bin = folder("bin");
  fs::create_symlink(kHelper, bin / "kst-helper");
  // A missing folder and an empty entry come first, and the search has to go on past both. The
  // output then shows that the child's first argument is the bare name, not the path it was found
  // under.
  setPath("/nonexistent-folder::" + bin.string());
  auto r = runCommand("kst-helper", {"args", "x"});
  EXPECT_TRUE(r) << r.error;
  EXPECT_EQ(r.value, framed({"kst-helper", "args", "x"}));
}

TEST_F(CommandRunnerPath, SkipsFoldersAndFilesThatCannotRun) {
  fs::path a = folder("a");
  fs::path b = folder("b");
  fs::path c = folder("c");
  fs::create_directory(a / "kst-helper");  // a folder of that name
  // If this file were handed to a shell in spite of its permissions, "wrong" would appear in the
  // output.
  writeFile(b / "kst-helper", "#!/bin/sh\necho wrong\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(kHelper, c / "kst-helper");
  setPath(a.string() + ":" + b.string() + ":" + c.string());
  auto r = runCommand("kst-helper", {"args"});
  EXPECT_TRUE(r) << r.error;
  EXPECT_EQ(r.value, framed({"kst-helper", "args"}));
}

TEST_F(CommandRunnerPath, AProgramMissingFromPathIsAnError) {
  // PATH holds one empty folder, so "sh" may not be found through some default list of folders;
  // "started" in the output would show that it was.
  setPath(folder("empty").string());
  auto r = runCommand("sh", {"-c", "echo started"});
  EXPECT_FALSE(r);
  EXPECT_EQ(r.value, "");
}

TEST_F(CommandRunnerPath, BackgroundJobsOfAScriptDoNotHoldTheCallPastTheBound) {
  fs::path script = m_dir.path() / "starts-a-sleeper.sh";
  fs::path pidFile = m_dir.path() / "sleeper.pid";
  // The sleeper inherits the script's output and keeps it open after the script has ended. The
  // script leaves the sleeper's process id in a file, so the test can look for it afterwards.
  writeFile(script, "#!/bin/sh\necho started\nsleep 60 &\necho $! > '" + pidFile.string() + "'\necho done\n",
            fs::perms::owner_all);
  auto [r, took] = timed([&] { return runCommand(script.string(), {}, 500ms); });
  EXPECT_FALSE(r);  // the sleeper held the output open until the bound
  EXPECT_EQ(r.value, "started\ndone\n");
  EXPECT_LT(took, 3s);

  // The sleeper was ended with the script's group: gone, or a zombie where
  // nobody reaps orphans.
  std::ifstream in(pidFile);
  int pid = 0;
  ASSERT_TRUE(in >> pid);
  // Reads the state letter from /proc. The program name stands in parentheses and may itself hold
  // blanks or a ")", so the last one counts: in "123 (sleep) S" it is at 10 and the state at 12.
  // No file means the process is gone; a line that cannot be read this way counts as alive, so the
  // wait goes on rather than passing by mistake.
  auto alive = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
  };
  // Killed, it may still be listed a moment; left running, for a minute.
  EXPECT_TRUE(testing_program::waitFor([&] { return !alive(); }, 20s, 10ms)) << "sleeper " << pid;
}

TEST(CommandExists, FollowsLinksAndNeedsNoPermissionToRun) {
  TempDir dir;
  const fs::path file = dir.path() / "file.txt";
  writeFile(file, "x", fs::perms::owner_read);
  fs::create_symlink(file, dir.path() / "link");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  // A link counts by its target, so the dangling one does not exist. A slash after a plain file's
  // name asks for a folder, which makes that path missing too.
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {dir.path().string(), true},
      {file.string(), true},
      {(dir.path() / "link").string(), true},
      {(dir.path() / "dangling").string(), false},
      {(dir.path() / "missing").string(), false},
      {file.string() + "/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exists(c.path), c.exists) << quote(c.path);
}

}  // namespace

// A user's tool (runUserCommand) is taken only from a folder that nobody but
// root and the user may change, nor rename away: each folder below holds a
// decoy by the tool's name, earlier on PATH than the real one, and none of
// them runs; each is named to the policy with why.
TEST_F(CommandRunnerPath, UserToolsComeOnlyFromFoldersNoOtherUserMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other owners";
  const fs::path marker = m_dir.path() / "decoy-ran";
  const std::string decoy = "#!/bin/sh\necho \"$0\" >>'" + marker.string() + "'\n";
  constexpr unsigned kStranger = 4242;
  struct Case {
    const char* what;
    fs::path folder;
  };
  std::vector<Case> bad;
  auto badFolder = [&](const char* what, const fs::path& path, fs::perms perms) {
    fs::create_directories(path);
    fs::permissions(path, perms);
    bad.push_back({what, path});
  };
  const fs::perms open = fs::perms::all;
  const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  badFolder("writable by all", m_dir.path() / "everyone", open);
  badFolder("writable by its group", m_dir.path() / "group", usual | fs::perms::group_write);
  badFolder("owned by another user", m_dir.path() / "stranger", usual);
  ASSERT_EQ(::chown(bad.back().folder.c_str(), kStranger, kStranger), 0);
  fs::create_directories(m_dir.path() / "open-parent");
  badFolder("under a folder all may write", m_dir.path() / "open-parent" / "bin", usual);
  fs::permissions(m_dir.path() / "open-parent", open);
  for (const auto& c : bad) writeFile(c.folder / "kst-tool", decoy, fs::perms::owner_all | fs::perms::others_exec);
  // A link to a folder that would pass: where it leads is its maker's.
  const fs::path linked = folder("linked-target");
  writeFile(linked / "kst-tool", decoy, fs::perms::owner_all);
  fs::create_directory_symlink(linked, m_dir.path() / "link");
  bad.push_back({"a link", m_dir.path() / "link"});
  // The real one, under a sticky folder all may write (as /tmp is): nobody
  // else can rename what is not theirs there.
  fs::create_directories(m_dir.path() / "sticky" / "bin");
  fs::permissions(m_dir.path() / "sticky", open | fs::perms::sticky_bit);
  const fs::path good = m_dir.path() / "sticky" / "bin";
  fs::create_symlink(kHelper, good / "kst-tool");

  std::string path;
  for (const auto& c : bad) path += c.folder.string() + ":";
  setPath(path + good.string());
  std::vector<std::string> notes;
  const ToolFolderPolicy policy{thisUserSid(), [&](const std::string& text) { notes.push_back(text); }};
  auto r = runUserCommand("kst-tool", {"args"}, policy);
  EXPECT_TRUE(r) << r.error;
  EXPECT_EQ(r.value, framed({"kst-tool", "args"}));
  EXPECT_FALSE(fs::exists(marker)) << testing_sandbox::slurp(marker);
  for (const auto& c : bad) {
    const std::string named = "kst-tool: " + c.folder.string() + " passed over: ";
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const auto& n) { return n.rfind(named, 0) == 0; }))
        << c.what;
  }
  // Named with its path, a program in such a folder does not run either.
  for (const auto& c : bad) {
    auto named = runUserCommand((c.folder / "kst-tool").string(), {}, policy);
    EXPECT_FALSE(named) << c.what;
  }
  EXPECT_FALSE(fs::exists(marker)) << testing_sandbox::slurp(marker);
  // The decoys could run: runCommand (the machine's tools, which do not come
  // from PATH on Windows) takes the first on PATH.
  EXPECT_TRUE(runCommand("kst-tool", {}));
  EXPECT_TRUE(fs::exists(marker));
}

// A folder that the user owns is the user's own: their tools come from it,
// and not from one that another user owns.
TEST_F(CommandRunnerPath, AUsersOwnFolderHoldsTheirTools) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other owners";
  const fs::path bin = folder("users-bin");
  fs::create_symlink(kHelper, bin / "kst-tool");
  ASSERT_EQ(::lchown(bin.c_str(), 4242, 4242), 0);
  setPath(bin.string());
  EXPECT_TRUE(runUserCommand("kst-tool", {"args"}, {"uid 4242", {}}));
  EXPECT_FALSE(runUserCommand("kst-tool", {"args"}, {"uid 4243", {}}));
}
