// The Windows command-line rules: quoting for the C runtime's parser, the
// split that reverses it, and the PATH/PATHEXT program search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "installer/command_line.hpp"

namespace {

TEST(CommandLineQuote, QuotesEachArgumentByTheRuntimeRules) {
  struct Case {
    std::string arg;
    std::string written;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(")", R"(\")"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(ab\)", R"(ab\)"},
      {R"(ab\\)", R"(ab\\)"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"("a b")", R"("\"a b\"")"},
      {R"(a b\"c)", R"("a b\\\"c")"},
      {R"(C:\Program Files\Kestrune\)", R"("C:\Program Files\Kestrune\\")"},
      {R"(\\server\share\ca.cer)", R"(\\server\share\ca.cer)"},
      {"-storepass", "-storepass"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsCommandLine("p", {c.arg}), "p " + c.written) << quote(c.arg);
  }
}

TEST(CommandLineQuote, WritesTheNameAsGivenAndSeparatesArgumentsByOneBlank) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"certutil", {}, "certutil"},
      {"certutil",
       {"-addstore", "-f", "Root", R"(C:\Temp dir\ca.cer)"},
       R"(certutil -addstore -f Root "C:\Temp dir\ca.cer")"},
      {R"(C:\Program Files\Java\bin\keytool.exe)", {"-list"}, R"("C:\Program Files\Java\bin\keytool.exe" -list)"},
      // Backslashes and a trailing one in the name are no escapes there.
      {R"(C:\tools\)", {"x"}, R"(C:\tools\ x)"},
      {"", {"a"}, R"("" a)"},
      {"p", {"", ""}, R"(p "" "")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsCommandLine(c.name, c.args), c.line) << quote(c.name);
  }
}

TEST(CommandLineSplit, ReadsLinesByTheRuntimeRules) {
  struct Case {
    std::string line;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog a b", {"prog", "a", "b"}},
      {"prog  a\t\tb  ", {"prog", "a", "b"}},
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"(C:\dir\prog.exe a)", {R"(C:\dir\prog.exe)", "a"}},
      {R"("my prog)", {"my prog"}},
      {R"(pr"o g"ram x)", {"pro gram", "x"}},
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(prog a\"b)", {"prog", R"(a"b)"}},
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
      {R"(prog a\\\\"b c")", {"prog", R"(a\\b c)"}},
      {R"(prog a\b a\\b)", {"prog", R"(a\b)", R"(a\\b)"}},
      {R"(prog "a b\\")", {"prog", R"(a b\)"}},
      {R"(prog "" "")", {"prog", "", ""}},
      {R"(prog "a""b")", {"prog", R"(a"b)"}},
      {R"(prog "open to the end)", {"prog", "open to the end"}},
      {R"(prog \)", {"prog", R"(\)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitWindowsCommandLine(c.line), c.parts) << quote(c.line);
  }
}

class CommandLineRoundTrip : public ::testing::Test {
 protected:
  static void expectRoundTrip(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> whole{name};
    whole.insert(whole.end(), args.begin(), args.end());
    const std::string line = windowsCommandLine(name, args);
    EXPECT_EQ(splitWindowsCommandLine(line), whole) << quote(line);
  }

  // Names may not hold quotes (no Windows file name does).
  const std::vector<std::string> names{"prog", R"(C:\Program Files\Java\bin\keytool.exe)", R"(C:\tools\)", "", "a\tb"};
};

TEST_F(CommandLineRoundTrip, TableOfArgumentLists) {
  const std::vector<std::vector<std::string>> lists{
      {},
      {""},
      {"", "", ""},
      {"a b", "c"},
      {R"(\)", R"(\\)", R"(\")", R"(\\")", R"(" \)"},
      {R"(a b\)", R"(a b\\)", R"(a\\\"b)"},
      {R"("")", R"(" ")", R"(""")"},
      {" ", "\t", " \t ", "x "},
      {"-importcert", "-keystore", R"(C:\Program Files\Java\jre\lib\security\cacerts)", "-storepass", "changeit",
       "-alias", "kestrune root", "-file", R"(C:\Users\A B\AppData\Local\Temp\ca.cer)"},
      {"line\nfeed", "v\vtab", "ünïcode ✓"},
  };
  for (const auto& name : names)
    for (const auto& args : lists) expectRoundTrip(name, args);
}

TEST_F(CommandLineRoundTrip, GeneratedArgumentLists) {
  // The characters that matter to the rules, plus two that do not.
  const std::string alphabet = "ab \\\"\\\"\\\t\n";
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> argCount(0, 5);
  std::uniform_int_distribution<int> argLength(0, 9);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> args(static_cast<std::size_t>(argCount(rng)));
    for (auto& arg : args) {
      const int length = argLength(rng);
      for (int i = 0; i < length; ++i) arg += alphabet[pick(rng)];
    }
    expectRoundTrip(names[static_cast<std::size_t>(round) % names.size()], args);
    if (HasFailure()) break;  // one shrunk-by-hand case is worth more than a thousand
  }
}

// A file system of the listed files and folders. It answers the resolver's
// one question, "is there a file by that name?", as the platform does: a
// folder is there, and is no file. Records every question in order.
struct FakeFiles {
  std::set<std::string> files;
  std::vector<std::string> asked;
  std::set<std::string> folders = {};
  bool asks(const std::string& p) const { return std::find(asked.begin(), asked.end(), p) != asked.end(); }
  std::function<bool(const std::string&)> isFile() {
    return [this](const std::string& p) {
      asked.push_back(p);
      return files.count(p) > 0;
    };
  }
};

TEST(CommandLineResolve, PicksTheFirstExistingCandidate) {
  struct Case {
    const char* what;
    std::string name;
    std::string path;
    std::string pathext;
    std::set<std::string> files;
    std::optional<std::string> found;
    std::set<std::string> folders = {};  // each is asked about and passed over
  } cases[] = {
      {"default extensions",
       "certutil",
       R"(C:\Windows\System32)",
       "",
       {R"(C:\Windows\System32\certutil.exe)"},
       R"(C:\Windows\System32\certutil.exe)"},
      {"default order: .com before .exe", "tool", "A", "", {R"(A\tool.exe)", R"(A\tool.com)"}, R"(A\tool.com)"},
      {"default order: .exe before .bat",
       "tool",
       "A",
       "",
       {R"(A\tool.cmd)", R"(A\tool.bat)", R"(A\tool.exe)"},
       R"(A\tool.exe)"},
      {"default order: .bat before .cmd", "tool", "A", "", {R"(A\tool.cmd)", R"(A\tool.bat)"}, R"(A\tool.bat)"},
      {"PATHEXT order, lower-cased", "tool", "A", ".CMD;.EXE", {R"(A\tool.exe)", R"(A\tool.cmd)"}, R"(A\tool.cmd)"},
      {"upper-case PATHEXT never yields upper-case names", "tool", "A", ".EXE", {R"(A\tool.EXE)"}, std::nullopt},
      {"a name with an extension is tried as is first",
       "keytool.exe",
       "A",
       "",
       {R"(A\keytool.exe)", R"(A\keytool.exe.exe)"},
       R"(A\keytool.exe)"},
      {"then with the extensions", "tool.v2", "A", "", {R"(A\tool.v2.exe)"}, R"(A\tool.v2.exe)"},
      {"a name without extension is not tried bare", "tool", "A", "", {R"(A\tool)"}, std::nullopt},
      {"the first folder wins over a better extension",
       "tool",
       "A;B",
       "",
       {R"(B\tool.com)", R"(A\tool.cmd)"},
       R"(A\tool.cmd)"},
      {"a folder named like the program is no file",
       "tool.exe",
       "A;B",
       "",
       {R"(B\tool.exe)"},
       R"(B\tool.exe)",
       {R"(A\tool.exe)"}},
      {"nor is a folder named like the program with an extension",
       "tool",
       "A",
       "",
       {R"(A\tool.cmd)"},
       R"(A\tool.cmd)",
       {R"(A\tool.com)", R"(A\tool.exe)"}},
      {"trailing backslash", "tool", R"(C:\bin\)", "", {R"(C:\bin\tool.exe)"}, R"(C:\bin\tool.exe)"},
      {"trailing slash", "tool", "C:/bin/", "", {"C:/bin/tool.exe"}, "C:/bin/tool.exe"},
      {"quoted folder",
       "tool",
       R"("C:\Program Files\T";C:\x)",
       "",
       {R"(C:\Program Files\T\tool.exe)"},
       R"(C:\Program Files\T\tool.exe)"},
      {"empty entries are skipped", "tool", ";;A;", "", {R"(A\tool.exe)", R"(\tool.exe)", "tool.exe"}, R"(A\tool.exe)"},
      {"an empty quoted entry is skipped too",
       "tool",
       R"("";A)",
       "",
       {R"(\tool.exe)", R"(A\tool.exe)"},
       R"(A\tool.exe)"},
      {"nothing found", "tool", "A;B", "", {R"(C\tool.exe)"}, std::nullopt},
      {"empty PATH", "tool", "", "", {R"(\tool.exe)", "tool.exe"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeFiles fs{c.files, {}, c.folders};
    EXPECT_EQ(resolveWindowsProgram(c.name, c.path, c.pathext, fs.isFile()), c.found) << c.what;
    for (const auto& folder : c.folders) EXPECT_TRUE(fs.asks(folder)) << c.what << ": " << folder;
  }
}

TEST(CommandLineResolve, AsksForCandidatesInSearchOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> asked;
  } cases[] = {
      {"tool", {R"(A\tool.exe)", R"(A\tool.cmd)", R"(B\tool.exe)", R"(B\tool.cmd)"}},
      {"t.x", {R"(A\t.x)", R"(A\t.x.exe)", R"(A\t.x.cmd)", R"(B\t.x)", R"(B\t.x.exe)", R"(B\t.x.cmd)"}},
  };
  for (const auto& c : cases) {
    FakeFiles fs;
    EXPECT_FALSE(resolveWindowsProgram(c.name, R"(;A;;B\)", ".EXE;;.Cmd", fs.isFile()));
    EXPECT_EQ(fs.asked, c.asked) << c.name;
  }
}

TEST(CommandLineResolve, NamesWithAPathAreReturnedUnchecked) {
  for (const std::string name : {R"(C:\Windows\System32\certutil.exe)", "C:certutil", R"(bin\tool)", "./tool",
                                 "bin/tool.exe", R"(\\server\share\tool.exe)"}) {
    FakeFiles fs;
    EXPECT_EQ(resolveWindowsProgram(name, "A;B", "", fs.isFile()), name);
    EXPECT_TRUE(fs.asked.empty()) << name;
  }
}

// A folder the caller refuses (a user's tool in a folder others may write)
// is passed over whole: a composer.com put beside composer.bat does not win,
// and neither does composer.bat of that folder; the next folder's does. The
// folder is asked about once, and only where a candidate stands.
TEST(CommandLineResolve, ARefusedFolderIsPassedOverWhole) {
  FakeFiles fs{
      {R"(C:\Shared\composer.com)", R"(C:\Shared\composer.bat)", R"(C:\ProgramData\ComposerSetupin\composer.bat)"},
      {}};
  std::vector<std::string> judged;
  auto allowed = [&](const std::string& folder) {
    judged.push_back(folder);
    return folder != R"(C:\Shared)";
  };
  EXPECT_EQ(resolveWindowsProgram("composer", R"(C:\Empty;"C:\Shared";C:\ProgramData\ComposerSetupin)", "",
                                  fs.isFile(), allowed),
            R"(C:\ProgramData\ComposerSetupin\composer.bat)");
  EXPECT_EQ(judged, (std::vector<std::string>{R"(C:\Shared)", R"(C:\ProgramData\ComposerSetupin)"}));
  EXPECT_FALSE(fs.asks(R"(C:\Shared\composer.exe)")) << "the folder was left at its first candidate";
  // Nothing else anywhere: nothing found.
  judged.clear();
  EXPECT_EQ(resolveWindowsProgram("composer", R"(C:\Shared)", "", fs.isFile(), allowed), std::nullopt);
  EXPECT_EQ(judged, (std::vector<std::string>{R"(C:\Shared)"}));
}

TEST(CommandLineResolve, AnEmptyNameFindsNothing) {
  FakeFiles fs{{R"(A\.exe)", "A\\"}, {}};
  EXPECT_EQ(resolveWindowsProgram("", "A", "", fs.isFile()), std::nullopt);
  EXPECT_TRUE(fs.asked.empty());
}

}  // namespace
