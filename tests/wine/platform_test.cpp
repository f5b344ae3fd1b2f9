// The program's Windows platform layer, run for real under Wine through the
// platform probe (tests/fixtures/win): the command runner's quoting, PATH and
// PATHEXT search, batch files through cmd.exe, output order, exit codes, the
// time bound and handle inheritance; the file operations with wide-character
// names; the process query, termination and detached start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "installer/command_line.hpp"
#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_wine::argsOf;
using testing_wine::unhex;
using testing_wine::windowsPath;

std::string rawLineOf(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("line ", 0) == 0) return unhex(line.substr(5));
  return {};
}

class UnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe",
                     testing_wine::fixturesDir() / "win_helper.exe");
    char tmpl[] = "/tmp/ardentix-wine-XXXXXX";
    root = mkdtemp(tmpl);
    // A folder with a blank and a cmd metacharacter in its name.
    bin = root / "bin dir&x";
    fs::create_directories(bin);
    fs::copy_file(testing_wine::fixturesDir() / "win_helper.exe", bin / "win_helper.exe");
  }
  void TearDown() override {
    if (!root.empty()) testing_sandbox::removeTree(root);
  }

  void script(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }

  // The probe's operations with PATH (and PATHEXT) set first.
  json probe(json ops, const std::string& path = {}, const std::string& pathext = ".COM;.EXE;.BAT;.CMD") {
    json all = json::array();
    all.push_back({{"op", "setenv"}, {"name", "PATH"}, {"value", path.empty() ? windowsPath(bin) : path}});
    all.push_back({{"op", "setenv"}, {"name", "PATHEXT"}, {"value", pathext}});
    for (auto& op : ops) all.push_back(op);
    json results = testing_wine::probe(all, root);
    results.erase(results.begin(), results.begin() + 2);
    return results;
  }

  // The processes that a new probe lists.
  json processes() { return probe(json::array({{{"op", "processes"}}}))[0].at("processes"); }

  // Asks new probes for the process list until `done(list)` answers true (or
  // a minute has passed); its last answer. For what Wine does in its own time.
  bool listedUntil(const std::function<bool(const json&)>& done, json& list) {
    return testing_program::waitFor([&] { return done(list = processes()); }, std::chrono::seconds(60),
                                    std::chrono::milliseconds(200));
  }

  static json run(const std::string& program, const std::vector<std::string>& args) {
    return {{"op", "run"}, {"program", program}, {"args", args}};
  }

  fs::path root, bin;
};

// ---- the command runner ---------------------------------------------------

TEST_F(UnderWine, EveryArgumentArrivesUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", "tab\there", ""},
      {"quote\"inside", "\"", "\"\"", "ends with quote\""},
      {"C:\\Program Files\\", "back\\\\slashes\\", "\\\\server\\share", "a\\\"b"},
      {"a&b", "x|y", "<in>", "(p)", "^", "%PATH%", "!bang!"},
      {"שלום עולם", "é", "名前", "emoji 😀"},
  };
  json ops = json::array();
  for (const auto& args : cases) {
    std::vector<std::string> all{"args"};
    all.insert(all.end(), args.begin(), args.end());
    ops.push_back(run("win_helper", all));
  }
  json results = probe(ops);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].at("error"), "");
    std::string output = unhex(results[i].at("output"));
    EXPECT_EQ(argsOf(output), cases[i]) << output;
    // The name stays as the caller wrote it; the runner found the file itself.
    std::vector<std::string> all{"args"};
    all.insert(all.end(), cases[i].begin(), cases[i].end());
    EXPECT_EQ(rawLineOf(output), windowsCommandLine("win_helper", all));
  }
}

TEST_F(UnderWine, ProgramsAreFoundByPathAndPathext) {
  fs::path first = root / "first";
  fs::path second = root / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  fs::create_directories(first / "tool.exe");  // a folder by that name is no program
  script(first / "tool.cmd", "@echo from first cmd\r\n");
  script(second / "tool.exe.cmd", "@echo wrong\r\n");
  fs::copy_file(testing_wine::fixturesDir() / "win_helper.exe", second / "tool.exe");
  const std::string both = windowsPath(first) + ";" + windowsPath(second);

  struct Case {
    const char* name;
    std::string path, pathext, program;
    std::string output;  // what the run printed, or "" for a failure
    bool found;
  } cases[] = {
      {"first folder wins, by PATHEXT", both, ".EXE;.CMD", "tool", "from first cmd\r\n", true},
      {"PATHEXT in any case", both, ".exe;.cmd", "tool", "from first cmd\r\n", true},
      {"a listed extension only", both, ".EXE", "tool", "bye", true},
      {"an explicit extension", both, ".CMD", "tool.exe", "bye", true},
      {"a quoted folder", "\"" + windowsPath(second) + "\"", ".EXE", "tool", "bye", true},
      {"missing everywhere", both, ".EXE;.CMD", "absent", "", false},
      {"empty name", both, ".EXE", "", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    json r = probe(json::array({run(c.program, {"exit", "0", "bye"})}), c.path, c.pathext)[0];
    EXPECT_EQ(unhex(r.at("output")), c.output);
    EXPECT_EQ(r.at("error") == "", c.found) << r.at("error");
  }
}

TEST_F(UnderWine, BatchFilesRunThroughCmdAndTakeMetacharactersLiterally) {
  // The script hands its arguments on to the helper; what the helper receives
  // is what cmd passed. Wine's cmd expands %NAME% once more inside the text it
  // substitutes for %1 and %* (Windows' cmd does not), so percent signs are
  // left to the unit tests of the escaping rule.
  script(bin / "relay.cmd", "@\"%~dp0win_helper.exe\" args %*\r\n");
  script(bin / "relay one.bat", "@\"%~dp0win_helper.exe\" args %1 %2\r\n");
  const std::vector<std::vector<std::string>> cases = {
      {"two words", "", "tab\there"},
      {"a&echo INJECTED", "\"&echo INJECTED", "x|echo INJECTED", "\"\"&echo INJECTED"},
      {"<in>", ">out", "(p)", "^", "^&echo INJECTED", "!PATH!"},
      {"a,b", "a;b", "a=b", "C:\\dir\\", "q\"uote\\", "\\\"&echo INJECTED"},
      {"שלום", "é&é"},
  };
  json ops = json::array();
  for (const auto& args : cases) ops.push_back(run("relay", args));
  ops.push_back(run(windowsPath(bin / "relay one.bat"), {"a b&echo INJECTED", "\"&echo INJECTED"}));
  ops.push_back(run("relay", {"line\nbreak"}));
  json results = probe(ops);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::string output = unhex(results[i].at("output"));
    EXPECT_EQ(results[i].at("error"), "");
    EXPECT_EQ(argsOf(output), cases[i]) << output;
    EXPECT_EQ(output.find("INJECTED\r"), std::string::npos) << output;
  }
  json full = results[cases.size()];
  EXPECT_EQ(argsOf(unhex(full.at("output"))), (std::vector<std::string>{"a b&echo INJECTED", "\"&echo INJECTED"}));
  // A line break cannot pass through cmd: refused, nothing started.
  json refused = results[cases.size() + 1];
  EXPECT_NE(refused.at("error"), "");
  EXPECT_EQ(refused.at("output"), "");
  EXPECT_FALSE(fs::exists(bin / "out"));
}

TEST_F(UnderWine, OutputOrderExitCodesInputAndCrashes) {
  json results = probe(json::array({
      run("win_helper", {"interleave", "50"}),
      run("win_helper", {"exit", "1", "failed: reason\n"}),
      run("win_helper", {"exit", "3221225477", ""}),
      run("win_helper", {"stdin"}),
      run("win_helper", {"big", "1048576"}),
      run("win_helper", {"crash"}),
  }));
  std::string interleaved;
  for (int i = 0; i < 50; ++i) interleaved += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  EXPECT_EQ(unhex(results[0].at("output")), interleaved);
  EXPECT_EQ(results[0].at("error"), "");

  EXPECT_EQ(unhex(results[1].at("output")), "failed: reason\n");
  EXPECT_EQ(results[1].at("error"), "exit status 1");
  EXPECT_EQ(results[2].at("error"), "exit status 3221225477");  // exit codes are unsigned

  EXPECT_EQ(unhex(results[3].at("output")), "read ok 0\n");  // end of input at once

  EXPECT_EQ(unhex(results[4].at("output")), std::string(1048576, 'x'));

  // Wine's crash handler adds its report to the program's error output.
  EXPECT_EQ(unhex(results[5].at("output")).rfind("crashing\n", 0), 0u);
  EXPECT_NE(results[5].at("error"), "");
  EXPECT_LT(results[5].at("ms").get<int>(), 20000);  // no dialog waiting for a click
}

TEST_F(UnderWine, TheTimeLimitEndsTheProgramAndWhatItStarted) {
  fs::path marker = root / "grandchild-woke";
  json ops = json::array();
  ops.push_back({{"op", "run"}, {"program", "win_helper"}, {"args", {"sleep", "8000"}}, {"limitMs", 700}});
  ops.push_back(
      {{"op", "run"}, {"program", "win_helper"}, {"args", {"spawn", "4000", windowsPath(marker)}}, {"limitMs", 1500}});
  ops.push_back({{"op", "run"}, {"program", "win_helper"}, {"args", {"sleep", "100"}}, {"limitMs", 10000}});
  json results = probe(ops);

  EXPECT_EQ(unhex(results[0].at("output")), "sleeping\n");  // what came before the limit is kept
  EXPECT_NE(results[0].at("error").get<std::string>().find("time limit"), std::string::npos);
  EXPECT_GE(results[0].at("ms").get<int>(), 650);
  EXPECT_LT(results[0].at("ms").get<int>(), 4000);

  EXPECT_NE(results[1].at("error").get<std::string>().find("time limit"), std::string::npos);
  EXPECT_TRUE(std::regex_search(unhex(results[1].at("output")), std::regex("^child [0-9]+\n")));
  // Ended with its parent, the grandchild goes without writing its marker;
  // left running, it would be listed until it had written it.
  const std::string helper = windowsPath(bin / "win_helper.exe");
  json list;
  EXPECT_TRUE(listedUntil(
      [&](const json& l) {
        return std::none_of(l.begin(), l.end(), [&](const json& p) { return p.at("ExecutablePath") == helper; });
      },
      list))
      << list.dump();
  EXPECT_FALSE(fs::exists(marker)) << "the grandchild outlived the time limit";

  EXPECT_EQ(results[2].at("error"), "");  // a run inside its limit is not disturbed
  EXPECT_EQ(unhex(results[2].at("output")), "sleeping\nawake\n");
}

TEST_F(UnderWine, OnlyTheOutputPipeAndNulAreInherited) {
  json r = probe(json::array({{{"op", "run-with-open-handle"}, {"program", "win_helper"}}}))[0];
  EXPECT_EQ(r.at("error"), "");
  EXPECT_EQ(unhex(r.at("output")), "closed\n");
}

TEST_F(UnderWine, ExistsAnswersForFilesAndFolders) {
  std::ofstream(root / "file.txt") << "x";
  std::ofstream(root / "קובץ.txt") << "x";
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {windowsPath(root), true},
      {windowsPath(root / "file.txt"), true},
      {windowsPath(root / "קובץ.txt"), true},
      {windowsPath(root / "missing.txt"), false},
      {windowsPath(root / "missing" / "deeper"), false},
      {"", false},
      {windowsPath(root) + std::string("\0\\file.txt", 10), false},  // the API would stop at the NUL
  };
  json ops = json::array();
  for (auto& c : cases) ops.push_back({{"op", "exists"}, {"path", c.path}});
  json results = probe(ops);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(results[i].at("exists"), cases[i].exists) << cases[i].path;
}

// ---- files ------------------------------------------------------------------

TEST_F(UnderWine, ReplaceAppendAndTheReadOnlyAttribute) {
  const std::string folder = windowsPath(root / "data");
  const std::string hebrew = folder + "\\תעודה.crt";
  const std::string other = folder + "\\list.crt";
  json results = probe(json::array({
      {{"op", "mkdirs"}, {"path", folder + "\\deep\\er"}},
      {{"op", "replace"}, {"path", hebrew}, {"text", "a longer first content\n"}},
      {{"op", "replace"}, {"path", hebrew}, {"text", "short\n"}},
      {{"op", "read"}, {"path", hebrew}},
      {{"op", "attributes"}, {"path", hebrew}},
      {{"op", "append"}, {"path", other}, {"text", "one\n"}},
      {{"op", "append"}, {"path", other}, {"text", "two\n"}},
      {{"op", "readonly"}, {"path", other}, {"on", true}},
      {{"op", "attributes"}, {"path", other}},
      {{"op", "append"}, {"path", other}, {"text", "refused\n"}},
      {{"op", "remove"}, {"path", other}},
      {{"op", "readonly"}, {"path", other}, {"on", false}},
      {{"op", "attributes"}, {"path", other}},
      {{"op", "remove"}, {"path", other}},
      {{"op", "exists"}, {"path", other}},
      {{"op", "append"}, {"path", folder + "\\no such folder\\x"}, {"text", "x"}},
      {{"op", "readonly"}, {"path", folder + "\\missing"}, {"on", true}},
      {{"op", "read"}, {"path", folder + "\\missing"}},
  }));
  EXPECT_EQ(results[0].at("error"), "");
  EXPECT_TRUE(fs::is_directory(root / "data" / "deep" / "er"));
  EXPECT_EQ(results[1].at("error"), "");
  EXPECT_EQ(results[2].at("error"), "");
  EXPECT_EQ(unhex(results[3].at("bytes")), "short\n");
  EXPECT_EQ(testing_program::readFile((root / "data" / "תעודה.crt").string()), "short\n");
  EXPECT_EQ(results[4], json({{"exists", true}, {"readonly", false}, {"folder", false}}));
  // No temporary file is left beside the replaced one.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(root / "data")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deep", "תעודה.crt"}));

  EXPECT_EQ(results[5].at("error"), "");
  EXPECT_EQ(results[6].at("error"), "");
  EXPECT_EQ(results[7].at("error"), "");
  EXPECT_EQ(results[8].at("readonly"), true);
  // Read-only: no append. Wine leaves that check to the Unix permissions,
  // which do not hold for root.
  if (::geteuid() != 0) {
    EXPECT_NE(results[9].at("error"), "");
  }
  EXPECT_NE(results[10].at("error"), "");  // read-only: no delete
  EXPECT_EQ(results[11].at("error"), "");
  EXPECT_EQ(results[12].at("readonly"), false);
  EXPECT_EQ(results[13].at("error"), "");
  EXPECT_EQ(results[14].at("exists"), false);
  EXPECT_EQ(results[15].at("error").get<std::string>().rfind("open ", 0), 0u) << results[15];
  EXPECT_NE(results[16].at("error"), "");
  EXPECT_NE(results[17].at("error"), "");
}

TEST_F(UnderWine, FoldersAreCreatedAndListedInOrdinalOrder) {
  fs::path top = root / "Java";
  for (const char* name : {"jre8", "jdk-17", "JDK", "Äpfel", "שלום", "_under", "a b"})
    fs::create_directories(top / name);
  std::ofstream(top / "file.txt") << "x";
  std::ofstream(root / "plain") << "x";
  json results = probe(json::array({
      {{"op", "list"}, {"path", windowsPath(top)}},
      {{"op", "list"}, {"path", windowsPath(top) + "\\"}},
      {{"op", "list"}, {"path", windowsPath(root / "missing")}},
      {{"op", "list"}, {"path", windowsPath(top / "JDK")}},
      {{"op", "mkdirs"}, {"path", windowsPath(root / "new" / "a" / "b")}},
      {{"op", "mkdirs"}, {"path", windowsPath(root / "new" / "a" / "b")}},
      {{"op", "mkdirs"}, {"path", windowsPath(root / "new") + "\\c\\\\d\\"}},
      {{"op", "mkdirs"}, {"path", windowsPath(root / "plain" / "sub")}},
      {{"op", "mkdirs"}, {"path", windowsPath(root / "plain")}},
  }));
  // Bytes of UTF-8: upper case before lower, "_" between, non-ASCII last.
  const std::vector<std::string> sorted{"JDK", "_under", "a b", "jdk-17", "jre8", "Äpfel", "שלום"};
  EXPECT_EQ(results[0].at("names").get<std::vector<std::string>>(), sorted);
  EXPECT_EQ(results[1].at("names").get<std::vector<std::string>>(), sorted);
  EXPECT_NE(results[2].at("error"), "");
  EXPECT_EQ(results[3].at("error"), "");
  EXPECT_TRUE(results[3].at("names").empty());
  EXPECT_EQ(results[4].at("error"), "");
  EXPECT_EQ(results[5].at("error"), "");  // already there
  EXPECT_EQ(results[6].at("error"), "");
  EXPECT_TRUE(fs::is_directory(root / "new" / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(root / "new" / "c" / "d"));
  EXPECT_NE(results[7].at("error"), "");  // a file in the way
  EXPECT_NE(results[8].at("error"), "");
}

// ---- thread tokens ----------------------------------------------------------

// The folder operations raise this thread's privileges on a token of their
// own for their length and then give back the token the thread had: inside
// an impersonation (as inside an ActingAs) that impersonation's token, never
// the program's own identity; outside any, none.
TEST_F(UnderWine, FolderOperationsGiveBackTheThreadTokenTheyFound) {
  fs::create_directories(root / "Kestrune");
  const std::string folder = windowsPath(root / "Kestrune");
  json r = probe(json::array({
      {{"op", "nested-token-scopes"}, {"path", folder}},
      {{"op", "secure-folder"}, {"path", folder}},
      {{"op", "thread-token"}},
  }));
  const json& nested = r[0];
  EXPECT_EQ(nested.at("before"), "none") << nested.dump();
  ASSERT_NE(nested.at("outer"), "none") << nested.dump();
  ASSERT_EQ(nested.at("outer").get<std::string>().rfind("unreadable", 0), std::string::npos) << nested.dump();
  for (const char* step : {"afterOpen", "afterSecure", "afterRead"})
    EXPECT_EQ(nested.at(step), nested.at("outer")) << step << ": " << nested.dump();
  EXPECT_EQ(nested.at("after"), "none");
  EXPECT_EQ(r[1].at("error"), "") << r[1].dump();
  EXPECT_EQ(r[2].at("token"), "none");
}

TEST_F(UnderWine, EnvironmentVariablesAreReadAsWideText) {
  json results = probe(json::array({
      {{"op", "setenv"}, {"name", "ARDENTIX_T"}, {"value", "C:\\משתמש\\AppData"}},
      {{"op", "env"}, {"name", "ARDENTIX_T"}},
      {{"op", "env"}, {"name", "ARDENTIX_UNSET_VARIABLE"}},
      {{"op", "setenv"}, {"name", "ARDENTIX_LONG"}, {"value", std::string(3000, 'v')}},
      {{"op", "env"}, {"name", "ARDENTIX_LONG"}},
  }));
  EXPECT_EQ(results[1].at("value"), "C:\\משתמש\\AppData");
  EXPECT_EQ(results[2].at("value"), "");
  EXPECT_EQ(results[4].at("value"), std::string(3000, 'v'));
}

// ---- threads nobody joins ---------------------------------------------------

// The server starts one for each connection and the actions one for a run; a
// thread that started without running its work left a connection unanswered.
TEST_F(UnderWine, EveryDetachedThreadRunsItsWork) {
  json r = probe(json::array({{{"op", "detached-threads"}, {"count", 3000}, {"waitMs", 60000}}}))[0];
  EXPECT_EQ(r.at("started"), 3000);
  EXPECT_EQ(r.at("ran"), 3000);
}

// ---- processes --------------------------------------------------------------

TEST_F(UnderWine, ProcessesAreListedEndedAndStarted) {
  WINE_SKIP_UNLESS(testing_wine::standinDir() / "googledrivesync.exe");
  fs::path client = root / "Google Drive" / "googledrivesync.exe";
  fs::create_directories(client.parent_path());
  fs::copy_file(testing_wine::standinDir() / "googledrivesync.exe", client);
  fs::path standins = root / "standin";
  fs::create_directories(standins);

  json started = probe(json::array({
      {{"op", "setenv"}, {"name", "STANDIN_DIR"}, {"value", windowsPath(standins)}},
      {{"op", "start"}, {"path", windowsPath(client)}},
      {{"op", "processes"}},
      {{"op", "start"}, {"path", windowsPath(root / "missing.exe")}},
  }));
  EXPECT_EQ(started[1].at("error"), "");
  EXPECT_NE(started[3].at("error"), "");
  bool sawSelf = false;
  for (auto& p : started[2].at("processes"))
    if (p.at("Name") == "platform_probe.exe") {
      sawSelf = true;
      EXPECT_EQ(p.at("ExecutablePath"), windowsPath(testing_wine::fixturesDir() / "platform_probe.exe"));
    }
  EXPECT_TRUE(sawSelf);

  // Detached: later probes list it, once Wine has it running, after the one
  // that started it has ended.
  auto clientIn = [](const json& list) -> const json* {
    for (auto& p : list)
      if (p.at("Name") == "googledrivesync.exe") return &p;
    return nullptr;
  };
  json list;
  ASSERT_TRUE(listedUntil([&](const json& l) { return clientIn(l) != nullptr; }, list)) << list.dump();
  EXPECT_EQ(clientIn(list)->at("ExecutablePath"), windowsPath(client));
  const std::uint32_t pid = clientIn(list)->at("ProcessID");
  // Started bare; being listed, it may not yet have logged its call.
  std::string calls;
  testing_program::waitFor(
      [&] { return !(calls = testing_program::readFile((standins / "calls.log").string())).empty(); },
      std::chrono::seconds(10));
  EXPECT_EQ(calls, "googledrivesync\n");

  json ended = probe(json::array({{{"op", "terminate"}, {"pid", pid}}}));
  EXPECT_EQ(ended[0].at("error"), "");
  // Ended, it leaves the list once Wine has seen to it; then it is gone for
  // a second termination too.
  auto gone = [&](const json& l) {
    return std::none_of(l.begin(), l.end(), [&](const json& p) { return p.at("ProcessID") == pid; });
  };
  EXPECT_TRUE(listedUntil(gone, list)) << list.dump();
  // Wine may keep the ended process's object a moment after the list has
  // dropped it; once that is gone, a second termination fails.
  json again;
  EXPECT_TRUE(testing_program::waitFor(
      [&] {
        again = probe(json::array({{{"op", "terminate"}, {"pid", pid}}}));
        return again[0].at("error") != "";
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200)))
      << again.dump();
}

}  // namespace

namespace {

// ---- a user's tools and the output pipe -------------------------------------

// A user's tool (as the per-user companion runs git and Composer, as the
// user itself) is not taken from a folder every user may write: a
// tool.com put there beside tool.bat, first on PATH, runs for neither, and
// the tool.cmd of a folder only its owner may write does; the folder passed
// over is named. runCommand, for the machine's tools, still takes the first
// on PATH: the decoy could run. Wine reads a folder's descriptor from its
// Unix mode (the owner is always this account): a folder all may write
// shows Everyone with write rights, which is what is judged here (and a
// sticky folder such as /tmp the same, so the folders are made elsewhere);
// the other cases of the decision (Program Files as Windows ships it,
// CREATOR OWNER, a NULL DACL) are the unit tests'.
TEST_F(UnderWine, AUsersToolIsNotTakenFromAFolderEveryoneMayWrite) {
  // Not under /tmp, nor under the build tree, which may itself lie under
  // /tmp: Wine shows a sticky bit nowhere, and reads such a folder as one
  // above that Everyone may change. /var/lib and its parents are root's and
  // written by nobody else on any Debian machine.
  const fs::path base = "/var/lib/ardentix-tests";
  fs::create_directories(base);
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  std::string tmpl = (base / "tool-folders-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path place = tmpl;
  fs::permissions(place,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  struct Remove {
    fs::path path;
    ~Remove() {
      testing_sandbox::removeTree(path);
      std::error_code ec;
      fs::remove(path.parent_path(), ec);  // when no other run's folder is left in it
    }
  } removed{place};
  const fs::path shared = place / "shared";
  const fs::path own = place / "own";
  fs::create_directories(shared);
  fs::create_directories(own);
  fs::copy_file(testing_wine::fixturesDir() / "win_helper.exe", shared / "tool.com");
  script(shared / "tool.bat", "@echo decoy bat\r\n");
  script(own / "tool.cmd", "@echo the real one\r\n");
  fs::permissions(shared, fs::perms::all);
  const std::string path = windowsPath(shared) + ";" + windowsPath(own);
  json r = probe(json::array({{{"op", "run-as-desktop-user"},
                               {"thisAccount", true},
                               {"program", "tool"},
                               {"args", {"exit", "0", "decoy com"}}},
                              run("tool", {"exit", "0", "decoy com"})}),
                 path);
  EXPECT_EQ(r[0].at("withToken"), false) << r.dump();
  EXPECT_EQ(unhex(r[0].at("output")), "the real one\r\n") << r.dump();
  const std::string named = "tool: " + windowsPath(shared) + " passed over: ";
  const auto notes = r[0].at("notes").get<std::vector<std::string>>();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const auto& n) { return n.rfind(named, 0) == 0; }))
      << r[0].dump();
  EXPECT_EQ(unhex(r[1].at("output")), "decoy com") << r[1].dump();
}

// The output pipe's names are the system's random numbers; a name someone
// already holds (a pipe of that name made first) is given up for the next,
// and the pipe made carries bytes from the child's end to ours. When every
// name tried is taken, the run fails rather than share a pipe.
TEST_F(UnderWine, TheOutputPipeTakesANewNameWhenOneIsTaken) {
  json r = probe(json::array({{{"op", "output-pipe"}, {"taken", 0}},
                              {{"op", "output-pipe"}, {"taken", 1}},
                              {{"op", "output-pipe"}, {"taken", 3}},
                              {{"op", "output-pipe"}, {"taken", 8}}}));
  const std::regex random("[0-9a-f]{32}");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int taken[] = {0, 1, 3};
    EXPECT_EQ(r[i].at("made"), true) << r[i].dump();
    EXPECT_EQ(r[i].at("tries"), taken[i] + 1) << r[i].dump();
    EXPECT_TRUE(std::regex_match(r[i].value("name", ""), random)) << r[i].dump();
    EXPECT_EQ(r[i].at("passed"), true) << r[i].dump();
    EXPECT_NE(r[i].at("name"), r[i].at("random"));
  }
  EXPECT_EQ(r[3].at("made"), false) << r[3].dump();
  EXPECT_EQ(r[3].at("tries"), 8);
  // The runs themselves still work with the names taken by others' pipes.
  json ran = probe(json::array({run("win_helper", {"exit", "0", "ran"})}))[0];
  EXPECT_EQ(unhex(ran.at("output")), "ran") << ran.dump();
}

}  // namespace
