// The status record: its JSON form byte for byte, its debug line, and
// consistent snapshots while the installation appends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "actions/installation_info.hpp"
#include "app/context.hpp"
#include "app/server.hpp"
#include "base/window_host.hpp"
#include "installer/status.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"

namespace {

TEST(InstallationInfoJson, InitialRecord) {
  EXPECT_EQ(toJson(InstallationInfo{}), R"({"log":null,"error":"","finish":false})");
}

TEST(InstallationInfoJson, AFailedRemovalNamesItsStores) {
  StatusRecord record(nullptr);
  record.message("windows: remove failed");
  record.setFailedStores({"windows", "ca files"});
  record.setFinish();
  EXPECT_EQ(toJson(record.snapshot()), R"({"log":["windows: remove failed"],"error":"error remove certificate",)"
                                       R"("failed":["windows","ca files"],"finish":true})");
}

TEST(InstallationInfoJson, MatchesAnHtmlEscapingEncoderByteForByte) {
  struct Case {
    std::vector<std::string> log;
    std::string error;
    bool finish;
    std::string json;
  } cases[] = {
      {{""}, "", false, R"({"log":[""],"error":"","finish":false})"},
      {{"", ""},
       "error download certificate",
       true,
       R"({"log":["",""],"error":"error download certificate","finish":true})"},
      {{"a \"quoted\" C:\\path\\file"},
       "",
       false,
       R"({"log":["a \"quoted\" C:\\path\\file"],"error":"","finish":false})"},
      {{"100% done %s %v %q"}, "", true, R"({"log":["100% done %s %v %q"],"error":"","finish":true})"},
      {{"<b>&amp;</b> > x"},
       "",
       false,
       R"({"log":["\u003cb\u003e\u0026amp;\u003c/b\u003e \u003e x"],"error":"","finish":false})"},
      {{"tab\there\nnew\rret\bback\fform\x01\x1f\x7f"},
       "",
       false,
       "{\"log\":[\"tab\\there\\nnew\\rret\\bback\\fform\\u0001\\u001f\x7f\"],\"error\":\"\",\"finish\":false}"},
      {{"line\xe2\x80\xa8sep\xe2\x80\xa9para"},
       "",
       false,
       R"({"log":["line\u2028sep\u2029para"],"error":"","finish":false})"},
      {{"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x94\x92"},
       "",
       false,
       "{\"log\":[\"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x94\x92\"],\"error\":\"\",\"finish\":false}"},
      // Bytes that are not UTF-8 (a file name in another code page, a cut sequence, an overlong form).
      {{"profile \xe9t\xe9", "cut \xd7", "over \xc0\xaf", "sur \xed\xa0\x80"},
       "",
       false,
       R"({"log":["profile \ufffdt\ufffd","cut \ufffd","over \ufffd\ufffd","sur \ufffd\ufffd\ufffd"],"error":"","finish":false})"},
  };
  for (auto& c : cases) {
    std::string json = toJson(InstallationInfo{c.log, c.error, c.finish, {}});
    EXPECT_EQ(json, c.json);
    // A JSON reader gives the lines back (invalid bytes as U+FFFD).
    auto parsed = nlohmann::json::parse(json);
    ASSERT_EQ(parsed["log"].size(), c.log.size());
  }
}

TEST(InstallationInfoDebugLine, JoinsLinesWithSpaces) {
  EXPECT_EQ(debugLine({}), "{[]  false}\n");
  EXPECT_EQ(
      debugLine({{"download certificate from http://h/kestrune-ca.crt", "windows install certificate"}, "", false, {}}),
      "{[download certificate from http://h/kestrune-ca.crt windows install certificate]  false}\n");
  EXPECT_EQ(debugLine({{"a", ""}, "error install certificate.", true, {}}), "{[a ] error install certificate. true}\n");
}

// What each form prints as the record grows: the wizard's the whole record
// after each line and each note; a silent run's each line once (none for a
// step that found nothing), no note, and the outcome at the end; the log sink
// gets the same in both.
TEST(StatusRecordOutput, TheWizardsFormAndTheSilentRunsLines) {
  struct Case {
    StatusOutput form;
    std::string printed;
  } cases[] = {
      {StatusOutput::record, "{[a]  false}\nnote\n{[a ]  false}\n{[a  b]  false}\n"},
      {StatusOutput::lines, "a\nb\noutcome: error install certificate.\n"},
  };
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::vector<std::string> logged;
    {
      StatusRecord record(out, c.form);
      record.setLogSink([&](const std::string& line) { logged.push_back(line); });
      record.message("a");
      record.note("note");
      record.message("");
      record.message("b");
      record.setError(kErrorInstall);
      record.setFinish();
    }
    std::rewind(out);
    std::string printed;
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed += static_cast<char>(ch);
    std::fclose(out);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(logged, (std::vector<std::string>{"a", "debug: note", "", "b", "outcome: error install certificate."}));
  }
}

// The record over HTTP while lines are appended: many keep-alive pollers, each
// reply a whole record (every counted line present, in order; "finish" only
// with every line and the error). The writer starts once every poller has had
// a reply, and goes past its first half only once every poller has seen a
// record holding lines and not finished, so each poller reads the record
// before, during and after the writes whatever the scheduling.
TEST(InstallationInfoConcurrency, PollersAlwaysSeeAWholeRecord) {
  auto listener = openListener();
  ASSERT_TRUE(listener) << listener.error;
  std::string address = listenerAddress(*listener.value);
  auto port = static_cast<unsigned short>(std::stoi(address.substr(address.find(':') + 1)));
  // Lives until the process ends, as the server thread does.
  static std::unique_ptr<WindowHost> host = newHeadlessHost();
  static StatusRecord statusRecord;
  static AppContext context{{*host, statusRecord}};
  std::thread([l = listener.value.release()] { serve(*l, context); }).detach();

  // The debug lines would flood the test's output.
  fflush(stdout);
  int savedStdout = dup(1);
  int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);

  constexpr int kLines = 300, kPollers = 8;
  std::atomic<long> polls{0}, broken{0};
  // Pollers that have had a first reply, and that have seen a record with
  // lines but without "finish". A poller that stops early counts in both, so
  // the writer never waits for it.
  std::atomic<int> answered{0}, sawPart{0};
  std::vector<std::thread> pollers;
  for (int t = 0; t < kPollers; ++t)
    pollers.emplace_back([&] {
      bool first = true, part = false;
      auto leave = [&] {
        if (first) ++answered;
        if (!part) ++sawPart;
      };
      testing_http::Connection c(port);
      for (;;) {
        auto r = c.request("POST", "/get-installation-info", testing_http::pageHeaders());
        if (!r) {
          ++broken;
          return leave();
        }
        auto info = nlohmann::json::parse(r->body);
        std::size_t n = info["log"].is_null() ? 0 : info["log"].size();
        for (std::size_t i = 0; i < n; ++i)
          if (info["log"][i] != "line " + std::to_string(i)) ++broken;
        if (info["finish"] == true && (n != kLines || info["error"] != kErrorInstall)) ++broken;
        ++polls;
        if (first) {
          first = false;
          ++answered;
        }
        if (!part && n > 0 && info["finish"] == false) {
          part = true;
          ++sawPart;
        }
        if (info["finish"] == true) return leave();
      }
    });
  auto allOf = [&](std::atomic<int>& count) {
    return testing_program::waitFor([&] { return count == kPollers; }, std::chrono::seconds(60),
                                    std::chrono::milliseconds(1));
  };
  bool allAnswered = false, allSawPart = false;
  std::thread writer([&] {
    allAnswered = allOf(answered);
    for (int i = 0; i < kLines; ++i) {
      statusRecord.message("line " + std::to_string(i));
      if (i == kLines / 2) allSawPart = allOf(sawPart);
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // more chances to interleave
    }
    statusRecord.setError(kErrorInstall);
    statusRecord.setFinish();
  });
  writer.join();
  for (auto& p : pollers) p.join();

  fflush(stdout);
  dup2(savedStdout, 1);
  close(savedStdout);
  close(devNull);

  EXPECT_TRUE(allAnswered) << answered << " of " << kPollers << " pollers had a reply before the writes";
  EXPECT_TRUE(allSawPart) << sawPart << " of " << kPollers << " pollers saw a record being written";
  EXPECT_EQ(broken, 0);
  // Each poller: a record before the writes, one during them, the finished one.
  EXPECT_GE(polls, 3 * kPollers);
  std::cout << "polls: " << polls << "\n";
}

}  // namespace
