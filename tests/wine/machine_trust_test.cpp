// What the removal needs of the Windows platform layer, run for real under
// Wine through the platform probe (tests/fixtures/win): certificate
// thumbprints through CryptoAPI, and the machine variable read and deleted in
// the registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::slurp;

class MachineTrustUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe");
    char tmpl[] = "/tmp/ardentix-wine-XXXXXX";
    root = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!root.empty()) testing_sandbox::removeTree(root);
  }
  fs::path root;
};

TEST_F(MachineTrustUnderWine, ThumbprintsAreTheSha1OfEachCertificate) {
  const std::string one = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
  const std::string two = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");
  std::string spoiled = one;
  spoiled[spoiled.find('\n') + 1] ^= 1;
  json results = testing_wine::probe(json::array({
                                         {{"op", "thumbprints"}, {"text", "list\r\n" + one + "\r\n" + two}},
                                         {{"op", "thumbprints"}, {"text", spoiled}},
                                     }),
                                     root);
  // As openssl x509 -fingerprint -sha1 prints them.
  EXPECT_EQ(results[0].at("error"), "");
  EXPECT_EQ(results[0].at("thumbprints"),
            (json{"E15215A1299EA05C034E8FEA7ED1016872E27A08", "95DEA31F82001640900C6D4EAC5A17CA3D966FE5"}));
  EXPECT_NE(results[1].at("error"), "");
}

TEST_F(MachineTrustUnderWine, TheMachineVariableIsReadAndDeleted) {
  const std::string value = "C:\\ProgramData\\Kestrune\\CA\\kestrune-ca-list.crt";
  json results = testing_wine::probe(json::array({
                                         {{"op", "machine-env-set"}, {"name", "ARDENTIX_TEST_CA"}, {"value", value}},
                                         {{"op", "machine-env-get"}, {"name", "ARDENTIX_TEST_CA"}},
                                         {{"op", "machine-env-remove"}, {"name", "ARDENTIX_TEST_CA"}},
                                         {{"op", "machine-env-get"}, {"name", "ARDENTIX_TEST_CA"}},
                                         {{"op", "machine-env-remove"}, {"name", "ARDENTIX_TEST_CA"}},
                                     }),
                                     root);
  EXPECT_EQ(results[0].at("error"), 0);
  EXPECT_EQ(results[1], (json{{"set", true}, {"value", value}}));
  EXPECT_EQ(results[2].at("error"), "");
  EXPECT_EQ(results[3], (json{{"set", false}}));
  EXPECT_EQ(results[4].at("error"), "");  // not set: nothing to do
}

}  // namespace
