// The registration lookup: the key taken from the link reply, and the two
// requests against the loopback stand-in service.
#include "actions/registration.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/service.hpp"
#include "support/tls.hpp"

namespace {

using json = nlohmann::json;
using testing_env::ScopedEnv;
using testing_service::StandInService;
using Targets = std::vector<std::string>;

// ---- the key of a link reply -----------------------------------------------

TEST(RandomKeyOf, TakesTheRandomKeyMemberInAnyLetterCase) {
  struct Case {
    std::string body;
    std::string key;
  };
  const Case cases[] = {
      {R"({"RandomKey":"k-1"})", "k-1"},
      {R"({"randomkey":"k-2"})", "k-2"},
      {R"({"RANDOMKEY":"k-3"})", "k-3"},
      {R"({"rAnDoMkEy":"k-4"})", "k-4"},
      {R"({"Random\u004bey":"k-5"})", "k-5"},
      {R"( {"status":"ok", "RandomKey" : "k-6", "n": [1,2]} )", "k-6"},
      {R"({"RandomKey":"k\u00e9 \/x"})", "k\xc3\xa9 /x"},
      {R"({"RandomKey":""})", ""},
      // the first of several spellings, in the order written
      {R"({"randomkey":"first","RandomKey":"second"})", "first"},
      {R"({"RandomKey":"first","randomkey":"second"})", "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(randomKeyOf(c.body), c.key);
  }
}

TEST(RandomKeyOf, IsEmptyWithoutATextMemberOfThatName) {
  const std::string bodies[] = {
      // no such member
      R"({})",
      R"({"key":"k"})",
      R"({"Random_Key":"k"})",
      R"({"RandomKeys":"k"})",
      R"({" RandomKey":"k"})",
      R"({"data":{"RandomKey":"k"}})",
      // not a text
      R"({"RandomKey":123})",
      R"({"RandomKey":null})",
      R"({"RandomKey":true})",
      R"({"RandomKey":["k"]})",
      R"({"RandomKey":{"k":"v"}})",
      R"({"randomkey":5,"RandomKey":"later"})",
      // not a JSON object
      R"([{"RandomKey":"k"}])",
      R"("RandomKey")",
      "",
      "<html>RandomKey</html>",
      R"({"RandomKey":"k")",
      R"({"RandomKey":"k"} trailing)",
      R"({'RandomKey':'k'})",
      "RandomKey=k",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(randomKeyOf(body), "");
  }
}

// ---- the lookup ------------------------------------------------------------

std::string unusedHost() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
}

// Both the web host and the account host point at one stand-in service,
// asked over TLS: this executable trusts the tests' root alone.
class UserIsRegisteredTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
  static void TearDownTestSuite() { service.reset(); }
  void SetUp() override { service->reset(); }

  static void configure(const json& settings) { service->configure(settings.dump()); }
  static json linkAnswering(const json& document) { return {{"link", {{"body", document.dump()}}}}; }

  static std::unique_ptr<StandInService> service;
  ScopedEnv m_roots{"KESTRUNE_EXTRA_ROOTS", testing_tls::pem("root")};
  ScopedEnv m_web{"KESTRUNE_WEB_HOST", service->host()};
  ScopedEnv m_api{"KESTRUNE_API_HOST", service->host()};
};

std::unique_ptr<StandInService> UserIsRegisteredTest::service;

// The answer and the two requests, whatever the replies: each case is the
// stand-in's settings.
TEST_F(UserIsRegisteredTest, AnswersByTheAccountReplyAfterBothRequests) {
  const std::string cutBody = R"({"userId": 7, "name": "a registered user"})";
  Targets redirected{"/api/user/link"};
  for (int hop = 1; hop <= 3; ++hop) redirected.push_back("/api/user/link?hop=" + std::to_string(hop));
  redirected.push_back("/user/k-123");
  for (int hop = 1; hop <= 4; ++hop) redirected.push_back("/user/k-123?hop=" + std::to_string(hop));
  const Targets plain{"/api/user/link", "/user/k-123"};
  struct Case {
    std::string what;
    json settings;
    std::string answer;
    Targets targets;
  };
  const Case cases[] = {
      {"a registered key", json::object(), "true", plain},
      {"an unknown key", linkAnswering({{"RandomKey", "k-999"}}), "false", {"/api/user/link", "/user/k-999"}},
      {"redirects on both hosts", {{"link", {{"redirects", 3}}}, {"user", {{"redirects", 4}}}}, "true", redirected},
      // A body cut short still counts, up to where it was cut.
      {"account body cut after the name",
       {{"user", {{"body", cutBody}, {"mode", "cut"}, {"cutAt", 8}}}},
       "true",
       plain},
      {"account body cut inside the name",
       {{"user", {{"body", cutBody}, {"mode", "cut"}, {"cutAt", 7}}}},
       "false",
       plain},
      {"account request failing", {{"user", {{"mode", "close"}}}}, "false", plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service->reset();
    configure(c.settings);
    EXPECT_EQ(userIsRegistered(), c.answer);
    EXPECT_EQ(service->requestedTargets(), c.targets);
  }
}

// Only a 200 reply counts: an error page of the service, or of a proxy on
// the way, says nothing about an account, whatever words it carries.
TEST_F(UserIsRegisteredTest, AnswerIsWhetherA200AccountBodyNamesUserId) {
  struct Case {
    int status;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {200, R"({"userId": 7})", "true"},
      {200, "userId", "true"},
      {201, "userId", "false"},
      {204, R"({"userId": 7})", "false"},
      {302, R"({"userId": 7})", "false"},
      {404, R"({"error":"no such user","userId":null})", "false"},
      {407, R"({"userId": 7})", "false"},
      {500, R"({"userId": 7})", "false"},
      {500, "<html><p>internal error while reading userId</p></html>", "false"},
      {502, R"({"userId": 7})", "false"},
      {200, "", "false"},
      {200, R"({"user_id": 7})", "false"},
      {200, R"({"userid": 7})", "false"},
      {200, R"({"UserId": 7})", "false"},
      {403, "USERID", "false"},
      {200, R"({"user\u0049d": 7})", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    configure({{"user", {{"status", c.status}, {"body", c.body}}}});
    EXPECT_EQ(userIsRegistered(), c.answer);
  }
}

// A link reply other than 200 gives no key, not even an empty one: the
// account host, which knows the key it carries, is not asked.
TEST_F(UserIsRegisteredTest, LinkReplyOtherThan200AsksNothingMore) {
  for (int status : {201, 302, 403, 404, 407, 500, 503}) {
    SCOPED_TRACE(status);
    service->reset();
    configure({{"link", {{"status", status}, {"body", R"({"RandomKey":"k-123"})"}}}});
    EXPECT_EQ(userIsRegistered(), "false");
    EXPECT_EQ(service->requestedTargets(), Targets{"/api/user/link"});
  }
}

TEST_F(UserIsRegisteredTest, AccountPathIsTheKeyUnchanged) {
  struct Case {
    int linkStatus;
    std::string linkBody;
    std::string accountTarget;
    std::string answer;
  };
  const Case cases[] = {
      {200, R"({"randomKEY":"k-123"})", "/user/k-123", "true"},
      {200, R"({"RandomKey":"k-1"})", "/user/k-1", "false"},
      {200, R"({"RandomKey":"a/b?c=1"})", "/user/a/b?c=1", "false"},
      {200, R"({"RandomKey":"x%2Fy"})", "/user/x%2Fy", "false"},
      {200, R"({"RandomKey":"\u00e9"})", "/user/%C3%A9", "false"},
      // no usable key: the account host is still asked, with an empty one
      {200, "<html>the link page</html>", "/user/", "false"},
      {200, "", "/user/", "false"},
      {200, R"({"RandomKey":5})", "/user/", "false"},
      {200, R"([{"RandomKey":"k-123"}])", "/user/", "false"},
      {200, R"({"error":"down"})", "/user/", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linkBody);
    service->reset();
    configure({{"link", {{"status", c.linkStatus}, {"body", c.linkBody}}}});
    EXPECT_EQ(userIsRegistered(), c.answer);
    EXPECT_EQ(service->requestedTargets(), (Targets{"/api/user/link", c.accountTarget}));
  }
}

TEST_F(UserIsRegisteredTest, KeyThatCannotFormAnAddressIsNotSent) {
  const std::string keys[] = {
      "a b",
      "k-123 ",
      " k-123",
      "a\r\nb",
      "a\nb",
      "a\rb",
      "a\tb",
      "a\x7f"
      "b",
      std::string("a\0b", 3),
      "\x1b[0m",
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(json(key).dump());
    service->reset();
    // Registered as given, so a request that slipped through would answer "true".
    configure({{"link", {{"body", json{{"RandomKey", key}}.dump()}}}, {"user", {{"registered", {key}}}}});
    EXPECT_EQ(userIsRegistered(), "false");
    EXPECT_EQ(service->requestedTargets(), Targets{"/api/user/link"});
  }
}

// Separate web and account hosts, to see which host each request reaches.
class UserIsRegisteredTwoHostsTest : public ::testing::Test {
 protected:
  ScopedEnv m_roots{"KESTRUNE_EXTRA_ROOTS", testing_tls::pem("root")};
  StandInService m_webService;
  StandInService m_apiService;
  // An empty key is registered, so the answer shows that "/user/" was asked.
  void SetUp() override { m_apiService.configure(R"({"user": {"registered": [""]}})"); }
};

TEST_F(UserIsRegisteredTwoHostsTest, EachRequestGoesToItsHost) {
  m_apiService.configure(R"({"user": {"registered": ["k-123"]}})");
  ScopedEnv web("KESTRUNE_WEB_HOST", m_webService.host());
  ScopedEnv api("KESTRUNE_API_HOST", m_apiService.host());
  EXPECT_EQ(userIsRegistered(), "true");
  EXPECT_EQ(m_webService.requestedTargets(), Targets{"/api/user/link"});
  EXPECT_EQ(m_apiService.requestedTargets(), Targets{"/user/k-123"});
  auto hostOf = [](const json& entry) {
    for (auto& field : entry["headers"])
      if (field[0] == "Host") return field[1].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(hostOf(m_webService.requestLog()[0]), m_webService.host());
  EXPECT_EQ(hostOf(m_apiService.requestLog()[0]), m_apiService.host());
}

// Each lookup stays on its own host: a redirect to the other one (the same
// service, registered keys and all) is not followed, and counts as no reply.
TEST_F(UserIsRegisteredTwoHostsTest, ARedirectToAnotherHostIsNoReply) {
  ScopedEnv web("KESTRUNE_WEB_HOST", m_webService.host());
  ScopedEnv api("KESTRUNE_API_HOST", m_apiService.host());
  struct Case {
    std::string what;
    json webSettings;
    json apiSettings;
    Targets webTargets;
    Targets apiTargets;
  };
  const Case cases[] = {
      {"the link to the account host",
       {{"link", {{"redirects", 1}, {"location", m_apiService.url("/api/user/link")}}}},
       {{"link", {{"body", R"({"RandomKey":"k-123"})"}}}, {"user", {{"registered", {"k-123"}}}}},
       {"/api/user/link"},
       {}},
      {"the account to the web host",
       {{"user", {{"registered", {"k-123"}}}}},
       {{"user", {{"redirects", 1}, {"location", m_webService.url("/user/k-123")}}}},
       {"/api/user/link"},
       {"/user/k-123"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_webService.reset();
    m_apiService.reset();
    m_webService.configure(c.webSettings.dump());
    m_apiService.configure(c.apiSettings.dump());
    EXPECT_EQ(userIsRegistered(), "false");
    EXPECT_EQ(m_webService.requestedTargets(), c.webTargets);
    EXPECT_EQ(m_apiService.requestedTargets(), c.apiTargets);
  }
}

// No link reply at all (the connection dropped, or refused) leaves no key to
// ask about: the answer is "false" and the account host hears nothing, though
// it would answer "true" to an empty key.
TEST_F(UserIsRegisteredTwoHostsTest, LinkRequestFailingAnswersFalseAndAsksNothingMore) {
  m_webService.configure(R"({"link": {"mode": "close"}})");
  struct Case {
    std::string what;
    std::string webHost;
  };
  const Case cases[] = {
      {"connection dropped", m_webService.host()},
      {"connection refused", unusedHost()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_apiService.reset();
    m_apiService.configure(R"({"user": {"registered": [""]}})");
    ScopedEnv web("KESTRUNE_WEB_HOST", c.webHost);
    ScopedEnv api("KESTRUNE_API_HOST", m_apiService.host());
    EXPECT_EQ(userIsRegistered(), "false");
    EXPECT_EQ(m_apiService.requestedTargets(), Targets{});
  }
  EXPECT_EQ(m_webService.requestedTargets(), Targets{"/api/user/link"});
}

TEST(UserIsRegistered, BothRequestsFailingIsFalse) {
  {
    SCOPED_TRACE("nothing listening");
    ScopedEnv web("KESTRUNE_WEB_HOST", unusedHost());
    ScopedEnv api("KESTRUNE_API_HOST", unusedHost());
    EXPECT_EQ(userIsRegistered(), "false");
  }
  {
    SCOPED_TRACE("service ended");
    StandInService service;
    service.configure(R"({"user": {"registered": [""]}})");
    ScopedEnv web("KESTRUNE_WEB_HOST", service.host());
    ScopedEnv api("KESTRUNE_API_HOST", service.host());
    service.stop();
    EXPECT_EQ(userIsRegistered(), "false");
  }
}

// A lookup whose server cannot be authenticated gets no reply: the answer is
// "false", though both hosts would answer "true", and the account host hears
// nothing.
TEST(UserIsRegistered, ALookupThatCannotBeAuthenticatedIsFalse) {
  struct Case {
    std::string what;
    std::optional<std::string> webCertificate;  // of each service; nothing: plain HTTP only
    std::optional<std::string> apiCertificate;
    bool rootGiven = true;
  };
  const Case cases[] = {
      {"web host self-signed", "self-signed", "server"},
      {"web host in plain HTTP only", std::nullopt, "server"},
      {"account host for another name", "server", "other-name"},
      {"account host expired", "server", "expired"},
      {"account host in plain HTTP only", "server", std::nullopt},
      {"no root given", "server", "server", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInService webService({}, c.webCertificate);
    StandInService apiService({}, c.apiCertificate);
    apiService.configure(R"({"user": {"registered": ["", "k-123"]}})");
    ScopedEnv roots("KESTRUNE_EXTRA_ROOTS",
                    c.rootGiven ? std::optional<std::string>(testing_tls::pem("root")) : std::nullopt);
    ScopedEnv web("KESTRUNE_WEB_HOST", webService.host());
    ScopedEnv api("KESTRUNE_API_HOST", apiService.host());
    EXPECT_EQ(userIsRegistered(), "false");
    const bool linkHeard = c.webCertificate == "server" && c.rootGiven;
    EXPECT_EQ(webService.requestedTargets(), linkHeard ? Targets{"/api/user/link"} : Targets{});
    EXPECT_EQ(apiService.requestedTargets(), Targets{});
  }
}

}  // namespace
