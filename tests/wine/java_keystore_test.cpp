// The Java stores' reader on Windows, run for real under Wine through the
// platform probe (tests/fixtures/win): stores that keytool makes here read
// by the Windows build (its SHA-1 through CryptoAPI, its file read) give the
// entries the POSIX build reads from the same bytes; PKCS12 is keytool's on
// Windows; whatever is no store file is refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "installer/certificate_reply.hpp"
#include "installer/command.hpp"
#include "installer/java_keystore.hpp"
#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::slurp;
using testing_sandbox::spit;
using testing_wine::windowsPath;

class JavaKeystoreUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe");
    if (findProgram("keytool").empty()) GTEST_SKIP() << "keytool is not installed: no store to read";
    char tmpl[] = "/tmp/ardentix-wine-XXXXXX";
    root = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!root.empty()) testing_sandbox::removeTree(root);
  }
  // A store keytool makes with ca-one under our alias and ca-two beside it.
  fs::path make(const std::string& name, const std::string& type, const std::string& password = "changeit") {
    const fs::path store = root / name;
    for (auto [alias, pem] : {std::pair{"mykey", "ca-one.pem"}, std::pair{"other", "ca-two.pem"}}) {
      auto imported = runCommand(
          "keytool", {"-importcert", "-noprompt", "-storetype", type, "-keystore", store.string(), "-storepass",
                      password, "-alias", alias, "-file", std::string(FIXTURES_DIR) + "/certs/" + pem});
      if (!imported) throw std::runtime_error("keytool -importcert: " + imported.error + "\n" + imported.value);
    }
    return store;
  }
  fs::path root;
};

// The POSIX reader's answer in the probe's form.
json entriesOf(const std::vector<KeystoreEntry>& entries) {
  json out = json::array();
  for (const KeystoreEntry& entry : entries) {
    json certificates = json::array();
    for (const std::string& der : entry.certificates) certificates.push_back(hexOf(der));
    out.push_back({{"alias", entry.alias}, {"trusted", entry.trustedCertificate}, {"certificates", certificates}});
  }
  return out;
}

TEST_F(JavaKeystoreUnderWine, ReadsAJksStoreAsThePosixBuildDoesAndLeavesTheRestToKeytool) {
  const fs::path jks = make("jks", "JKS");
  const fs::path otherPassword = make("jks-other-password", "JKS", "another1");
  const fs::path pkcs12 = make("p12", "PKCS12");
  std::string tampered = slurp(jks);
  tampered.back() = static_cast<char>(tampered.back() ^ 1);
  spit(root / "tampered", tampered);
  fs::create_directories(root / "folder");
  // One byte past the largest store the reader takes.
  spit(root / "large", "");
  fs::resize_file(root / "large", kKeystoreFileLimit + 1);

  auto read = [&](const fs::path& p) { return json{{"op", "read-keystore"}, {"path", windowsPath(p)}}; };
  json results = testing_wine::probe(json::array({read(jks), read(otherPassword), read(pkcs12), read(root / "tampered"),
                                                  read(root / "folder"), read(root / "large"), read(root / "missing")}),
                                     root);

  auto posix = readKeystore(slurp(jks), "changeit");
  ASSERT_TRUE(posix) << posix.error;
  ASSERT_EQ(posix.value.entries.size(), 2u);
  EXPECT_EQ(results[0].at("error"), "");
  EXPECT_EQ(results[0].at("format"), static_cast<int>(KeystoreFormat::jks));
  EXPECT_EQ(results[0].at("entries"), entriesOf(posix.value.entries));
  // Read, but not verified: left to keytool.
  for (int i : {1, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].at("read"), true);
    EXPECT_NE(results[i].at("error"), "");
  }
  // Not read at all: no store file.
  for (int i : {4, 5, 6}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].at("read"), false);
    EXPECT_NE(results[i].at("error"), "");
  }
}

// What the Java store's search needs of Windows, through the probe: the
// subkeys of a vendor's key (as its installer writes them, in the 64-bit
// view; listed in ordinal order, none for a key that is not there), and a
// file's identity, one for two names of one file (Wine's drive letter and
// a host link beside it), another for another file.
TEST_F(JavaKeystoreUnderWine, TheVendorsKeysAreListedAndTwoNamesOfOneStoreAreOneFile) {
  const std::string key = "SOFTWARE\\Kestrune Test Vendor\\JDK";
  auto deleteKey = [&] { (void)testing_wine::run("reg", {"delete", "HKLM\\SOFTWARE\\Kestrune Test Vendor", "/f"}); };
  deleteKey();
  spit(root / "cacerts", "one");
  spit(root / "other", "two");
  fs::create_symlink(root / "cacerts", root / "link");
  json results = testing_wine::probe(
      json::array({
          {{"op", "machine-registry-subkeys"}, {"key", key}},
          {{"op", "machine-registry-set"}, {"key", key + "\\21.0.5"}, {"value", "JavaHome"}, {"data", "C:\\a"}},
          {{"op", "machine-registry-set"}, {"key", key + "\\17"}, {"value", "JavaHome"}, {"data", "C:\\b"}},
          {{"op", "machine-registry-set"}, {"key", key + "\\1.8\\hotspot"}, {"value", "Path"}, {"data", "C:\\c"}},
          {{"op", "machine-registry-subkeys"}, {"key", key}},
          {{"op", "file-identity"},
           {"paths",
            {windowsPath(root / "cacerts"), windowsPath(root / "link"), windowsPath(root / "other"),
             windowsPath(root / "missing")}}},
      }),
      root);
  deleteKey();
  EXPECT_EQ(results[0].at("subkeys"), json::array());
  EXPECT_EQ(results[4].at("subkeys"), (json{"1.8", "17", "21.0.5"}));
  const json identities = results[5].at("identities");
  ASSERT_EQ(identities.size(), 4u) << results.dump();
  EXPECT_FALSE(identities[0].is_null()) << results.dump();
  EXPECT_EQ(identities[0], identities[1]);
  EXPECT_NE(identities[0], identities[2]);
  EXPECT_TRUE(identities[3].is_null());
}

}  // namespace
