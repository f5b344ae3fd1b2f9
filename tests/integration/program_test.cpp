// The real program, started headless: the address line, every front-end file
// byte for byte with its type, the path rules, and two copies side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "support/http_client.hpp"
#include "support/program.hpp"

namespace fs = std::filesystem;

namespace {

using testing_program::readFile;
using testing_program::RunningProgram;

// Every front-end file and the type it is served with.
const std::map<std::string, std::string> kServedTypes = {
    {"app.js", "text/javascript; charset=UTF-8"},
    {"curl-cacert.crt", "text/html; charset=UTF-8"},
    {"fonts/assistant-bold.ttf", "application/x-font-truetype"},
    {"fonts/assistant-ligth.ttf", "application/x-font-truetype"},
    {"img/chrome.png", "image/png"},
    {"img/firefox.png", "image/png"},
    {"img/internet-explorer.png", "image/png"},
    {"img/kestrune_logo.png", "image/png"},
    {"img/microsoft-edge.png", "image/png"},
    {"index.html", "text/html; charset=UTF-8"},
    {"old-browser/script.js", "text/javascript; charset=UTF-8"},
    {"old-browser/view.html", "text/html; charset=UTF-8"},
    {"style.css", "text/css; charset=UTF-8"},
};

TEST(Program, PrintsExactlyTheEntryAddressAndServesIt) {
  RunningProgram p;
  EXPECT_TRUE(std::regex_match(p.urlLine, std::regex("http://127\\.0\\.0\\.1:[1-9][0-9]*/index\\.html\n")))
      << p.urlLine;
  auto r = testing_http::fetch(p.port, "GET", "/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, readFile(std::string(UI_DEST_DIR) + "/index.html"));
  EXPECT_EQ(p.process.drainOutput(), "");  // nothing else at start-up
}

TEST(Program, ServesEveryFrontEndFileByteForByteWithItsType) {
  RunningProgram p;
  testing_http::Connection c(p.port);
  int files = 0;
  for (auto& entry : fs::recursive_directory_iterator(UI_DEST_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), UI_DEST_DIR).generic_string();
    auto r = c.request("GET", "/" + name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 200) << name;
    auto type = kServedTypes.find(name);
    if (type == kServedTypes.end())
      ADD_FAILURE() << name << ": a front-end file with no expected type here";
    else
      EXPECT_EQ(r->header("content-type"), type->second) << name;
    EXPECT_TRUE(r->body == readFile(entry.path().string())) << name << " differs";
    ++files;
  }
  EXPECT_EQ(files, static_cast<int>(kServedTypes.size()));
}

TEST(Program, PathRulesOfTheRealStore) {
  RunningProgram p;
  testing_http::Connection c(p.port);
  std::string index = readFile(std::string(UI_DEST_DIR) + "/index.html");
  std::string chrome = readFile(std::string(UI_DEST_DIR) + "/img/chrome.png");
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=UTF-8", ""},
      {"GET", "/img%5Cchrome.png", 200, "image/png", chrome},
      {"GET", "/index.html?lang=en", 200, "text/html; charset=UTF-8", index},
      {"GET", "/App.js", 200, "text/javascript; charset=UTF-8", ""},
      {"GET", "/nothing-here.js", 200, "text/javascript; charset=UTF-8", ""},
      {"GET", "/install", 200, "text/html; charset=UTF-8", ""},
      {"GET", "/fonts/assistant-light.ttf", 200, "application/x-font-truetype", ""},
      {"HEAD", "/index.html", 200, "", ""},
      {"GET", "/img/../index.html", 301, "text/html; charset=utf-8",
       "<a href=\"/index.html\">Moved Permanently</a>.\n\n"},
  };
  for (auto& k : cases) {
    auto r = c.request(k.method, k.target);
    ASSERT_TRUE(r) << k.target;
    EXPECT_EQ(r->status, k.status) << k.target;
    EXPECT_EQ(r->header("content-type"), k.type) << k.target;
    EXPECT_EQ(r->body, k.body) << k.target;
  }
}

TEST(Program, CarriesThePublicCaBundleInCurlsFormat) {
  RunningProgram p;
  auto r = testing_http::fetch(p.port, "GET", "/curl-cacert.crt");
  ASSERT_TRUE(r);
  const std::string& b = r->body;
  EXPECT_EQ(b.rfind("##", 0), 0u);
  EXPECT_NE(b.find("## Certificate data from Mozilla as of: "), std::string::npos);
  // The bundle kept in the repository, whatever the building machine trusts.
  EXPECT_EQ(b, readFile(std::string(SOURCE_DIR) + "/ui/src/curl-cacert.crt"));
  std::size_t blocks = 0;
  for (std::size_t at = 0; (at = b.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_GT(blocks, 100u);
  EXPECT_EQ(b.find('\r'), std::string::npos);
  // Every block is preceded by its name and a line of "=".
  EXPECT_TRUE(std::regex_search(b, std::regex("\n[^\n]+\n=+\n-----BEGIN CERTIFICATE-----\n")));
}

// Two machines' copies (each its own system drive, so neither waits for the
// other's lock).
TEST(Program, TwoCopiesListenOnTwoPortsAndEachServes) {
  RunningProgram a, b;
  EXPECT_NE(a.port, b.port);
  for (auto* p : {&a, &b}) {
    auto r = testing_http::fetch(p->port, "GET", "/style.css");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, readFile(std::string(UI_DEST_DIR) + "/style.css"));
  }
}

}  // namespace
