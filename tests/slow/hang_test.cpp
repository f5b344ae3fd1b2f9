// A tool that hangs does not hold the installation for ever: the runner ends
// it at its time limit and the run finishes, here with the root store's error
// since certutil never answered. Takes the limit's whole length.
#include <gtest/gtest.h>

#include "installer/command.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

TEST(Hang, AToolPastTheTimeLimitIsEndedAndTheRunFinishes) {
  testing_sandbox::Sandbox box;
  testing_service::StandInService service({"--cert", std::string(FIXTURES_DIR) + "/certs/ca-one.pem"});
  testing_sandbox::spit(box.standins / "certutil.sleep", std::to_string(kCommandTimeLimit.count() * 3));
  testing_program::RunningProgram program(box.env(service.host()));
  auto started = std::chrono::steady_clock::now();
  testing_wizard::post(program.port, "install");
  auto info = testing_wizard::waitForFinish(program.port, kCommandTimeLimit * 2);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(info.at("error"), "error install certificate.");
  EXPECT_EQ(info.at("log").size(), 1u);
  EXPECT_GE(took, kCommandTimeLimit);
  EXPECT_LT(took, kCommandTimeLimit + std::chrono::seconds(30));
  // The stand-in and the sleep it started are gone; the program serves on.
  const std::string sleeper = std::string("sleep") + '\0' + std::to_string(kCommandTimeLimit.count() * 3) + '\0';
  const std::string ours = "STANDIN_DIR=" + box.standins.string() + '\0';
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    if (testing_sandbox::slurp(e.path() / "cmdline") != sleeper) continue;
    EXPECT_EQ(testing_sandbox::slurp(e.path() / "environ").find(ours), std::string::npos) << e.path();
  }
  EXPECT_TRUE(program.process.running());
}

}  // namespace
