// What the removal and the download's check need of the Windows platform
// layer, run for real under Wine through the platform probe
// (tests/fixtures/win): certificate thumbprints and facts through CryptoAPI,
// and the machine variable read and deleted in the registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "installer/machine_trust.hpp"
#include "support/sandbox.hpp"
#include "support/tls.hpp"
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

// The download's check reads the same facts on Windows (CryptoAPI) as on
// POSIX (libcrypto, which computes the expected values here).
TEST_F(MachineTrustUnderWine, CertificateFactsAreThoseOfThePosixSide) {
  const std::vector<std::string> files = {std::string(FIXTURES_DIR) + "/certs/ca-one.pem", testing_tls::pem("server"),
                                          testing_tls::pem("root")};
  json ops = json::array();
  for (auto& f : files) ops.push_back({{"op", "certificate-facts"}, {"text", slurp(f)}});
  ops.push_back(
      {{"op", "certificate-facts"}, {"text", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}});
  json results = testing_wine::probe(ops, root);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    auto expected = certificateFacts(slurp(files[i]));
    ASSERT_TRUE(expected) << expected.error;
    EXPECT_EQ(results[i].at("error"), "");
    EXPECT_EQ(testing_wine::unhex(results[i].at("sha256")), expected.value.sha256);
    EXPECT_EQ(results[i].at("isCa"), expected.value.isCa);
  }
  // As openssl x509 -fingerprint -sha256 prints it.
  EXPECT_EQ(results[0].at("sha256"), "6b3d70cafe232a99aea2e6db0d33ee26e24a47820d748bd826bf6f654278d512");
  EXPECT_EQ(results[0].at("isCa"), true);
  EXPECT_EQ(results[1].at("isCa"), false);  // the server's certificate is a leaf
  EXPECT_NE(results[3].at("error"), "");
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
