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
  const std::string seconds = std::to_string(kCommandTimeLimit.count() * 3);
  testing_sandbox::spit(box.standins / "certutil.sleep", seconds);
  testing_program::RunningProgram program(box.env(service.host()));
  auto started = std::chrono::steady_clock::now();
  testing_wizard::post(program.port, "install");
  auto info = testing_wizard::waitForFinish(program.port, kCommandTimeLimit * 2);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(info.at("error"), "error install certificate.");
  EXPECT_EQ(info.at("log").size(), 2u);  // the download and the program's own copy
  EXPECT_GE(took, kCommandTimeLimit);
  EXPECT_LT(took, kCommandTimeLimit + std::chrono::seconds(30));
  // The stand-in and the sleep it started are ended with the run's time
  // limit. Killed, the sleep may still be listed a moment; left running, it
  // would stay listed until long after this wait.
  std::vector<pid_t> left;
  EXPECT_TRUE(
      testing_program::waitFor([&] { return (left = box.standInSleeps(seconds)).empty(); }, std::chrono::seconds(30)))
      << left.size() << " sleep processes of the stand-in left";
  EXPECT_TRUE(program.process.running());
}

}  // namespace
