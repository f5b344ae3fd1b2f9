// A service that takes the connection and then never answers does not hold
// the installation or the registration lookup for ever: once nothing has come
// for the client's stall limit, the download ends the run with its error and
// no log line, and the lookup answers false without asking the account host.
// Takes the limit's whole length.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <future>
#include <optional>

#include "base/http_client.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Stall, ASilentServiceEndsTheDownloadAndTheLookupAtTheLimit) {
  testing_sandbox::Sandbox box;
  testing_service::StandInService service({"--cert", std::string(FIXTURES_DIR) + "/certs/ca-one.pem"});
  service.configure(R"({"cert": {"mode": "stall"}, "link": {"mode": "stall"}})");
  testing_program::RunningProgram program(box.env(service.host()));
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(kHttpStallLimit);

  auto started = std::chrono::steady_clock::now();
  testing_wizard::post(program.port, "install");
  auto lookup =
      std::async(std::launch::async, [&] { return testing_wizard::post(program.port, "user-is-registered"); });
  std::optional<nlohmann::json> info;
  try {
    info = testing_wizard::waitForFinish(program.port, limit + 30s);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  auto took = std::chrono::steady_clock::now() - started;
  bool answered = lookup.wait_for(30s) == std::future_status::ready;
  // A lookup still waiting is freed by ending the program, so that the test
  // itself ends.
  if (!answered) program.process.kill(SIGKILL);

  ASSERT_TRUE(info);
  EXPECT_EQ(info->at("error"), "error download certificate");
  EXPECT_TRUE(info->at("log").empty()) << info->dump();
  EXPECT_GE(took, limit);
  ASSERT_TRUE(answered) << "the lookup was still waiting";
  EXPECT_EQ(lookup.get().body, R"({"userIsRegistered": false})");
  auto targets = service.requestedTargets();
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/user/link", "/kestrune-ca.crt"}));
  EXPECT_TRUE(program.process.running());
}

}  // namespace
