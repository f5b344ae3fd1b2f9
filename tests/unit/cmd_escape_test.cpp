// The escaping of batch-file command lines for cmd.exe: tables of arguments
// and their written form, and two properties checked over many arguments
// against a model of cmd's reading: no metacharacter of an argument is ever
// outside quotes, and after cmd's percent expansion the C runtime's split of
// the line gives back every argument unchanged.
#include <gtest/gtest.h>

#include "installer/cmd_escape.hpp"
#include "installer/command_line.hpp"

namespace {

TEST(CmdEscape, ArgumentsAreWrittenByTheRules) {
  struct Case {
    const char* arg;
    const char* written;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\dir\\file.crt", "C:\\dir\\file.crt"},
      {"-storepass", "-storepass"},
      {"/m", "/m"},
      {"https://host:80/a?b#c@d~e$f*g+h", "https://host:80/a?b#c@d~e$f*g+h"},
      {"שלום", "שלום"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"a&calc", "\"a&calc\""},
      {"x|y", "\"x|y\""},
      {"<in>", "\"<in>\""},
      {"(p)", "\"(p)\""},
      {"^", "\"^\""},
      {"!bang!", "\"!bang!\""},
      {"a,b;c=d", "\"a,b;c=d\""},
      {"\"&whoami", "\"\"\"&whoami\""},
      {"q\"uote", "\"q\"\"uote\""},
      {"\\\"&x", "\"\\\\\"\"&x\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"a\\\\", "\"a\\\\\\\\\""},
      {"50%", "\"50%%cd:~,%\""},
      {"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto written = cmdQuoteArgument(c.arg);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.written);
  }
}

TEST(CmdEscape, LineBreaksAndNulCannotBePassed) {
  for (std::string arg : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\n")}) {
    EXPECT_FALSE(cmdQuoteArgument(arg)) << arg;
    EXPECT_FALSE(batchCommandLine("C:\\t.cmd", {"fine", arg}));
  }
  EXPECT_FALSE(batchCommandLine("C:\\a\"b.cmd", {}));
  EXPECT_FALSE(batchCommandLine("", {}));
}

TEST(CmdEscape, TheWholeLineRunsTheQuotedScript) {
  EXPECT_EQ(*batchCommandLine("C:\\Program Files\\t.cmd", {}),
            "cmd.exe /d /e:on /v:off /s /c \"\"C:\\Program Files\\t.cmd\"\"");
  EXPECT_EQ(*batchCommandLine("C:\\a&b\\t.bat", {"x y", "z"}),
            "cmd.exe /d /e:on /v:off /s /c \"\"C:\\a&b\\t.bat\" \"x y\" z\"");
  EXPECT_EQ(*batchCommandLine("C:\\100%\\t.bat", {}), "cmd.exe /d /e:on /v:off /s /c \"\"C:\\100%%cd:~,%\\t.bat\"\"");
}

TEST(CmdEscape, BatchFilesAreKnownByTheirExtension) {
  struct Case {
    const char* path;
    bool batch;
  } cases[] = {{"C:\\t.cmd", true},      {"C:\\t.BAT", true}, {"t.Cmd", true}, {"C:\\t.exe", false},
               {"C:\\t.cmd.exe", false}, {"C:\\cmd", false},  {".bat", true},  {"bat", false}};
  for (auto& c : cases) EXPECT_EQ(isBatchFile(c.path), c.batch) << c.path;
}

// cmd's first reading of a /c line, as far as the rule relies on it: %NAME%
// is replaced when NAME is set (here only "cd", whose zero-length substring
// is empty), an unmatched % stays; then, walking the result, a quote flips
// the quote state, and a metacharacter outside quotes would start something.
std::string expandPercents(const std::string& line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '%') {
      out += line[i++];
      continue;
    }
    std::size_t close = line.find('%', i + 1);
    if (close == std::string::npos) {
      out += line.substr(i);
      break;
    }
    std::string name = line.substr(i + 1, close - i - 1);
    if (name == "cd:~,") {
      i = close + 1;  // an empty piece of the current folder's name
    } else {
      out += '%';  // no such variable: the % stays and the scan goes on after it
      ++i;
    }
  }
  return out;
}

bool metacharacterOutsideQuotes(const std::string& text) {
  bool quoted = false;
  for (char c : text) {
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos)
      return true;
  }
  return false;
}

TEST(CmdEscape, NoArgumentEscapesCmdsQuotesAndEachArrivesWhole) {
  const std::string alphabet = std::string("ab \t\"\\&|<>^()%!,;=") + "\xd7\xa9";
  std::vector<std::string> samples{""};
  // Every string of up to three symbols of the alphabet (the Hebrew letter is
  // one symbol of two bytes).
  std::vector<std::string> symbols;
  for (std::size_t i = 0; i + 2 < alphabet.size(); ++i) symbols.push_back(std::string(1, alphabet[i]));
  symbols.push_back("\xd7\xa9");
  std::vector<std::string> frontier{""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> next;
    for (auto& s : frontier)
      for (auto& sym : symbols) next.push_back(s + sym);
    samples.insert(samples.end(), next.begin(), next.end());
    frontier.swap(next);
  }
  for (const auto& arg : samples) {
    auto written = cmdQuoteArgument(arg);
    ASSERT_TRUE(written) << arg;
    std::string seen = expandPercents(*written);
    ASSERT_FALSE(metacharacterOutsideQuotes(seen)) << arg << " -> " << *written;
    // The script hands the arguments on with %*; the program splits them.
    auto split = splitWindowsCommandLine("prog " + seen + " end");
    ASSERT_EQ(split.size(), 3u) << arg << " -> " << *written;
    ASSERT_EQ(split[1], arg) << *written;
    ASSERT_EQ(split[2], "end");
  }
}

}  // namespace
