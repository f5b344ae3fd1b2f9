// The in-process reader of Java trust stores against keytool itself: stores
// that keytool makes here (JKS, PKCS12, with and without our entry, spoiled
// on purpose) and stores written byte by byte in shapes keytool never
// writes. Wherever the reader answers, its entries are the ones keytool
// lists; wherever it refuses, the Java store falls back to keytool.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "installer/certificate_reply.hpp"
#include "installer/command.hpp"
#include "installer/java_keystore.hpp"
#include "installer/machine_trust.hpp"
#include "installer/run.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"
#include "support/jks_writer.hpp"
#include "support/sandbox.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

using testing_sandbox::slurp;
using testing_sandbox::spit;

const fs::path kCertOne = fs::path(FIXTURES_DIR) / "certs" / "ca-one.pem";
const fs::path kCertTwo = fs::path(FIXTURES_DIR) / "certs" / "ca-two.pem";
const std::string kThumbprintOne = "E15215A1299EA05C034E8FEA7ED1016872E27A08";
const std::string kThumbprintTwo = "95DEA31F82001640900C6D4EAC5A17CA3D966FE5";
constexpr const char* kPassword = "changeit";

std::string derOf(const fs::path& pem) {
  const std::string text = slurp(pem);
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* der = nullptr;
  const int length = certificate ? i2d_X509(certificate, &der) : -1;
  X509_free(certificate);
  if (length <= 0) throw std::runtime_error("no certificate in " + pem.string());
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// What a store holds as keytool shows it: each alias with the thumbprints of
// its certificates; of two entries under one alias, the later.
using View = std::map<std::string, std::vector<std::string>>;

// A thumbprint in certificateThumbprints' form, upper-case hex.
std::string thumbprintOf(std::string_view der) {
  std::string hex = hexOf(sha1Digest(der));
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

View viewOf(const std::vector<KeystoreEntry>& entries) {
  View view;
  for (const KeystoreEntry& entry : entries) {
    std::vector<std::string>& thumbprints = view[entry.alias];
    thumbprints.clear();
    for (const std::string& der : entry.certificates) thumbprints.push_back(thumbprintOf(der));
  }
  return view;
}

// keytool -list -rfc, parsed; nothing when keytool cannot read the store.
std::optional<View> keytoolView(const fs::path& store, const std::string& password) {
  auto listed = runCommand("keytool", {"-list", "-rfc", "-keystore", store.string(), "-storepass", password});
  if (!listed) return std::nullopt;
  View view;
  const std::string marker = "Alias name: ";
  std::size_t at = listed.value.find(marker);
  while (at != std::string::npos) {
    const std::size_t next = listed.value.find(marker, at + marker.size());
    const std::string chunk = listed.value.substr(at + marker.size(), next - at - marker.size());
    auto thumbprints = certificateThumbprints(chunk);
    EXPECT_TRUE(thumbprints) << chunk;
    view[chunk.substr(0, chunk.find('\n'))] = thumbprints.value;
    at = next;
  }
  return view;
}

std::string describe(const std::optional<View>& view) {
  if (!view) return "(unreadable)";
  std::string out;
  for (auto& [alias, thumbprints] : *view) {
    out += "[" + alias + ":";
    for (auto& t : thumbprints) out += " " + t;
    out += "]";
  }
  return out;
}

// Who reads a store: both (and then the reader lists and exports what
// keytool does), neither, keytool alone (the Java store then takes keytool's
// answer), or the reader and keytool's export of our alias, which agree,
// while keytool's list of every alias fails.
enum Outcome { bothRead, bothRefuse, keytoolAlone, readerAndExport };

class JavaKeystore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (findProgram("keytool").empty()) GTEST_SKIP() << "keytool is not installed: the reader has nothing to match";
  }
  ~JavaKeystore() override { fs::remove_all(root); }

  static fs::path makeRoot() {
    char pattern[] = "/tmp/ardentix-keystore-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  // A store keytool makes: the certificates imported under their aliases.
  std::string make(const std::string& name, const std::string& type,
                   const std::vector<std::pair<std::string, fs::path>>& imports,
                   const std::string& password = kPassword, const std::vector<std::string>& options = {}) {
    const fs::path store = root / name;
    for (auto& [alias, pem] : imports) {
      std::vector<std::string> args = options;
      for (const char* a : {"-importcert", "-noprompt", "-storetype"}) args.push_back(a);
      for (const std::string& a : {type, std::string("-keystore"), store.string(), std::string("-storepass"), password,
                                   std::string("-alias"), alias, std::string("-file"), pem.string()})
        args.push_back(a);
      auto imported = runCommand("keytool", args);
      if (!imported) throw std::runtime_error("keytool -importcert: " + imported.error + "\n" + imported.value);
    }
    return slurp(store);
  }

  // The reader's answer on `bytes` and keytool's on the same file.
  struct Answers {
    Result<Keystore> reader;
    std::optional<View> keytool;
    std::string keytoolExport;  // the thumbprint keytool -exportcert gives for our alias, or "none"
  };
  Answers both(const std::string& bytes, const std::string& password = kPassword) {
    const fs::path file = root / ("case-" + std::to_string(++m_cases));
    spit(file, bytes);
    Answers answers{readKeystore(bytes, password), keytoolView(file, password), "none"};
    if (answers.reader) {
      auto exported = runCommand(
          "keytool", {"-exportcert", "-rfc", "-alias", "mykey", "-keystore", file.string(), "-storepass", password});
      auto thumbprints = certificateThumbprints(exported.value);
      if (exported && thumbprints && thumbprints.value.size() == 1) answers.keytoolExport = thumbprints.value[0];
    }
    return answers;
  }
  // The reader's answer to the same: its later entry under our alias, the
  // first certificate of it.
  static std::string readerExport(const Keystore& store) {
    std::string thumbprint = "none";
    for (const KeystoreEntry& entry : store.entries)
      if (entry.alias == "mykey") thumbprint = thumbprintOf(entry.certificates.at(0));
    return thumbprint;
  }

  const fs::path root = makeRoot();

 private:
  int m_cases = 0;
};

// Every store keytool makes or refuses: where the reader reads it, it lists
// what keytool lists; what it refuses, keytool refuses too (or, for a
// format it does not read, keytool reads in its place).
TEST_F(JavaKeystore, ReadsWhatKeytoolReadsAndRefusesWhatItRefuses) {
  const std::vector<std::string> noProtection = {"-J-Dkeystore.pkcs12.certProtectionAlgorithm=NONE",
                                                 "-J-Dkeystore.pkcs12.macAlgorithm=NONE"};
  const auto ours = std::vector<std::pair<std::string, fs::path>>{{"mykey", kCertOne}, {"other", kCertTwo}};
  const auto notOurs = std::vector<std::pair<std::string, fs::path>>{{"other", kCertTwo}};
  const auto replaced = std::vector<std::pair<std::string, fs::path>>{{"mykey", kCertTwo}};
  const std::string jks = make("jks", "JKS", ours);
  const std::string pkcs12 = make("p12", "PKCS12", ours);
  auto truncated = [](std::string s) { return s.substr(0, s.size() - 7); };
  auto flipped = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };

  const View ourAndOther = {{"mykey", {kThumbprintOne}}, {"other", {kThumbprintTwo}}};
  const View otherAlone = {{"other", {kThumbprintTwo}}};
  const View twoUnderOurs = {{"mykey", {kThumbprintTwo}}};
  constexpr KeystoreFormat JKS = KeystoreFormat::jks, PKCS12 = KeystoreFormat::pkcs12;
  struct Case {
    std::string name;
    std::string bytes;
    KeystoreFormat format;
    Outcome outcome;
    View expected = {};  // what both list, when both read it
    std::string password = kPassword;
  } cases[] = {
      {"JKS with our entry", jks, JKS, bothRead, ourAndOther},
      {"JKS without our entry", make("jks-other", "JKS", notOurs), JKS, bothRead, otherAlone},
      {"JKS with another certificate under our alias", make("jks-replaced", "JKS", replaced), JKS, bothRead,
       twoUnderOurs},
      {"PKCS12 with our entry", pkcs12, PKCS12, bothRead, ourAndOther},
      {"PKCS12 without our entry", make("p12-other", "PKCS12", notOurs), PKCS12, bothRead, otherAlone},
      {"PKCS12 with another certificate under our alias", make("p12-replaced", "PKCS12", replaced), PKCS12, bothRead,
       twoUnderOurs},
      // Java keys a PKCS12 entry by its friendly name lower-cased, the
      // Kelvin sign as "k".
      {"PKCS12 with our alias in capitals, its K a Kelvin sign",
       make("p12-capitals", "PKCS12",
            {{"MY\xE2\x84\xAA"
              "EY",
              kCertOne},
             {"OTHER", kCertTwo}}),
       PKCS12, bothRead, ourAndOther},
      {"PKCS12 without a MAC, its certificates in the clear", make("p12-open", "PKCS12", ours, kPassword, noProtection),
       PKCS12, bothRead, ourAndOther},
      // Iteration counts beyond what the reader spends are keytool's.
      {"PKCS12, a MAC of 200,000 iterations",
       make("p12-mac-iterations", "PKCS12", notOurs, kPassword, {"-J-Dkeystore.pkcs12.macIterationCount=200000"}),
       PKCS12, keytoolAlone},
      {"PKCS12, its certificates encrypted with 200,000 iterations",
       make("p12-pbe-iterations", "PKCS12", notOurs, kPassword, {"-J-Dkeystore.pkcs12.certPbeIterationCount=200000"}),
       PKCS12, keytoolAlone},
      {"JKS, a wrong password", jks, JKS, bothRefuse, {}, "wrongpass"},
      {"PKCS12, a wrong password", pkcs12, PKCS12, bothRefuse, {}, "wrongpass"},
      {"JKS, truncated", truncated(jks), JKS, bothRefuse},
      {"PKCS12, truncated", truncated(pkcs12), PKCS12, bothRefuse},
      {"JKS, its digest altered", flipped(jks, jks.size() - 1), JKS, bothRefuse},
      {"JKS, a certificate altered", flipped(jks, jks.size() / 2), JKS, bothRefuse},
      {"PKCS12, its MAC altered", flipped(pkcs12, pkcs12.size() - 30), PKCS12, bothRefuse},
      {"PKCS12, its contents altered", flipped(pkcs12, pkcs12.size() / 2), PKCS12, bothRefuse},
      {"JCEKS, a format read by keytool alone", make("jceks", "JCEKS", ours), KeystoreFormat::unknown, keytoolAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keystoreFormat(c.bytes), c.format);
    const Answers answers = both(c.bytes, c.password);
    EXPECT_EQ(bool(answers.reader), c.outcome == bothRead) << answers.reader.error;
    EXPECT_EQ(answers.keytool.has_value(), c.outcome != bothRefuse);
    if (c.outcome == bothRead) {
      EXPECT_EQ(answers.reader.value.format, c.format);
      EXPECT_EQ(describe(viewOf(answers.reader.value.entries)), describe(c.expected));
      EXPECT_EQ(describe(viewOf(answers.reader.value.entries)), describe(answers.keytool));
      EXPECT_EQ(readerExport(answers.reader.value), answers.keytoolExport);
    }
  }
}

// The trust store of the JDK that keytool belongs to (145 entries on a
// Debian machine, names beyond ASCII among them), as it is and as keytool
// converts it to PKCS12: the reader lists what keytool lists.
TEST_F(JavaKeystore, ReadsTheMachinesOwnTrustStoreAsKeytoolDoes) {
  const fs::path machineStore =
      fs::canonical(findProgram("keytool")).parent_path().parent_path() / "lib" / "security" / "cacerts";
  if (!fs::exists(machineStore)) GTEST_SKIP() << "no trust store beside keytool: " << machineStore;
  const fs::path pkcs12 = root / "machine.p12";
  auto converted = runCommand(
      "keytool", {"-importkeystore", "-noprompt", "-srckeystore", machineStore.string(), "-srcstorepass", kPassword,
                  "-destkeystore", pkcs12.string(), "-deststoretype", "PKCS12", "-deststorepass", kPassword});
  ASSERT_TRUE(converted) << converted.error << "\n" << converted.value;
  for (const fs::path& store : {machineStore, pkcs12}) {
    SCOPED_TRACE(store.string());
    const Answers answers = both(slurp(store));
    ASSERT_TRUE(answers.reader) << answers.reader.error;
    ASSERT_TRUE(answers.keytool);
    EXPECT_FALSE(answers.keytool->empty());
    EXPECT_EQ(describe(viewOf(answers.reader.value.entries)), describe(answers.keytool));
  }
}

// JKS in shapes keytool never writes, each with a digest that verifies: what
// the reader reads, keytool lists and exports alike (Java's reading of
// aliases, versions, key entries, repeated aliases); what breaks the
// container, both refuse.
TEST_F(JavaKeystore, AHandWrittenJksIsReadAsKeytoolReadsIt) {
  const std::string one = derOf(kCertOne);
  const std::string two = derOf(kCertTwo);
  const std::string ours = jks::trustedEntry("mykey", one);
  // The certificate's length (after the tag, the alias, the date and the
  // type) raised past every byte of the file.
  std::string pastTheEnd = ours;
  pastTheEnd.replace(4 + 2 + 5 + 8 + 2 + 5, 4, std::string("\x00\x10\x00\x00", 4));
  std::string unknownTag = ours;
  unknownTag[3] = 3;
  std::string otherType = ours;
  otherType.replace(otherType.find("X.509"), 5, "X.510");

  auto alone = [&](const std::string& entry) { return jks::store({entry}, kPassword); };
  const View oneUnderOurs = {{"mykey", {kThumbprintOne}}};
  const std::string beyondAscii = "m\xC3\xBFkey \xF0\x9F\x94\x91";
  struct Case {
    std::string name;
    std::string bytes;
    Outcome outcome;
    View expected = {};
  } cases[] = {
      {"version 1, without certificate types", jks::store({jks::trustedEntry("mykey", one, 1)}, kPassword, 1), bothRead,
       oneUnderOurs},
      {"an alias in an overlong encoding", alone(jks::trustedEntry("\xC1\xADykey", one)), bothRead, oneUnderOurs},
      // keytool looks every alias up lower-cased: its list stops at this
      // one, and its export finds nothing under ours.
      {"an alias in capitals, which no lookup finds",
       alone(jks::trustedEntry("MyKey", one)),
       readerAndExport,
       {{"MyKey", {kThumbprintOne}}}},
      {"an alias beyond ASCII",
       alone(jks::trustedEntry(jks::modifiedUtf8(beyondAscii), one)),
       bothRead,
       {{beyondAscii, {kThumbprintOne}}}},
      {"our alias twice: the later counts",
       jks::store({ours, jks::trustedEntry("mykey", two)}, kPassword),
       bothRead,
       {{"mykey", {kThumbprintTwo}}}},
      {"a key entry with its chain",
       alone(jks::keyEntry("mykey", {one, two})),
       bothRead,
       {{"mykey", {kThumbprintOne, kThumbprintTwo}}}},
      {"a count past the entries", jks::store({ours}, kPassword, 2, 0x7FFFFFFF), bothRefuse},
      {"a certificate longer than the file", alone(pastTheEnd), bothRefuse},
      {"an entry of a kind JKS does not have", alone(unknownTag), bothRefuse},
      {"a certificate type other than X.509", alone(otherType), bothRefuse},
      {"an alias that is no modified UTF-8", alone(jks::trustedEntry("my\xFFkey", one)), bothRefuse},
      {"a version not read here", jks::store({ours}, kPassword, 3), bothRefuse},
      {"bytes after the digest", alone(ours) + "x", keytoolAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answers answers = both(c.bytes);
    EXPECT_EQ(bool(answers.reader), c.outcome == bothRead || c.outcome == readerAndExport) << answers.reader.error;
    EXPECT_EQ(answers.keytool.has_value(), c.outcome == bothRead || c.outcome == keytoolAlone)
        << describe(answers.keytool);
    if (answers.reader) {
      EXPECT_EQ(describe(viewOf(answers.reader.value.entries)), describe(c.expected));
      if (answers.keytool) {
        EXPECT_EQ(describe(viewOf(answers.reader.value.entries)), describe(answers.keytool));
      }
      EXPECT_EQ(readerExport(answers.reader.value), answers.keytoolExport);
    }
  }
}

// The store file as the reader takes it: a regular file within the bound;
// a FIFO or a device in its place (a link in a user's profile) is refused at
// once, never waited on or read without end.
TEST(KeystoreFile, IsARegularFileOfATrustStoresSize) {
  char pattern[] = "/tmp/ardentix-keystore-file-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  spit(dir / "store", "bytes");
  spit(dir / "large", "");
  fs::resize_file(dir / "large", kKeystoreFileLimit + 1);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  const struct {
    const char* name;
    const char* error;  // what the refusal says; empty: read
  } cases[] = {{"store", ""},
               {"large", "larger than a trust store"},
               {"fifo", "not a regular file"},
               {"zero", "not a regular file"},
               {"folder", "not a regular file"},
               {"missing", "No such file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = readKeystoreFile((dir / c.name).string());
    if (*c.error == '\0') {
      EXPECT_TRUE(read) << read.error;
      EXPECT_EQ(read.value, "bytes");
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
  }
  fs::remove_all(dir);
}

// The Java stores read the entry under our alias in this process: a check
// and a removal run keytool (here a stand-in that logs its calls) only to
// delete, or where the store is not one read and verified here. Both the
// machine's runtimes and the one in the user's profile.
TEST_F(JavaKeystore, TheJavaStoresAskKeytoolOnlyWhatTheyCannotReadThemselves) {
  const std::string withOurs = make("with-ours", "JKS", {{"mykey", kCertOne}, {"other", kCertTwo}});
  const std::string withOursPkcs12 = make("with-ours-p12", "PKCS12", {{"mykey", kCertOne}});
  const std::string withOther = make("with-other", "PKCS12", {{"mykey", kCertTwo}});
  const std::string withoutOurs = make("without-ours", "JKS", {{"other", kCertOne}});
  const std::string otherPassword = make("other-password", "JKS", {{"mykey", kCertOne}}, "another1");

  const fs::path standins = root / "standin";
  const fs::path drive = root / "C";
  fs::create_directories(standins);
  testing_env::ScopedEnv path("PATH", std::string(FIXTURES_DIR) + "/bin");
  testing_env::ScopedEnv standinDir("STANDIN_DIR", standins.string());
  testing_env::ScopedEnv localAppData("LOCALAPPDATA", (root / "Local").string());
  StatusRecord record{nullptr};
  ::Run run{record, drive.string() + "/"};
  spit(run.caListFile, "\n" + slurp(kCertOne) + "\n");

  struct Runtime {
    const Store* store;
    fs::path home;
  } runtimes[] = {{&javaStore, drive / "Program Files" / "Java" / "jdk"},
                  {&userJavaStore, root / "Local" / "Degoo" / "jre"}};
  struct Case {
    const char* name;
    std::string bytes;
    StoreState state;
    RemoveOutcome removal;
    const char* keytoolCalls;  // the options of every keytool call, one line each
  } cases[] = {
      {"our entry, JKS", withOurs, StoreState::trusted, RemoveOutcome::removed, "-delete\n"},
      {"our entry, PKCS12", withOursPkcs12, StoreState::trusted, RemoveOutcome::removed, "-delete\n"},
      {"another certificate under our alias", withOther, StoreState::othersInPlace, RemoveOutcome::changedSince, ""},
      {"no entry under our alias", withoutOurs, StoreState::notTrusted, RemoveOutcome::nothingOfOurs, ""},
      // keytool (the stand-in) prints nothing and succeeds: an entry it
      // cannot show, which is not ours.
      {"a store of another password", otherPassword, StoreState::notTrusted, RemoveOutcome::changedSince,
       "-exportcert\n-exportcert\n"},
      {"a file of no known format", "keystore", StoreState::notTrusted, RemoveOutcome::changedSince,
       "-exportcert\n-exportcert\n"},
  };
  for (const Runtime& runtime : runtimes) {
    fs::create_directories(runtime.home / "bin");
    fs::create_symlink(std::string(FIXTURES_DIR) + "/bin/standin", runtime.home / "bin" / "keytool.exe");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in " + runtime.home.string());
      spit(runtime.home / "lib" / "security" / "cacerts", c.bytes);
      fs::remove(standins / "calls.log");
      EXPECT_EQ(runtime.store->checkTrust(run), c.state);
      EXPECT_EQ(runtime.store->removeOurs(run), c.removal);
      std::istringstream calls(slurp(standins / "calls.log"));
      std::string options;
      // Each call starts the JVM quickly, then comes keytool's command.
      const std::string quickJvm =
          "\t-J-XX:+IgnoreUnrecognizedVMOptions\t-J-XX:TieredStopAtLevel=1\t-J-XX:+UseSerialGC";
      for (std::string line; std::getline(calls, line);) {
        std::size_t tab = line.find('\t');
        EXPECT_EQ(line.substr(tab, quickJvm.size()), quickJvm) << line;
        tab += quickJvm.size();
        options += line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1) + "\n";
      }
      EXPECT_EQ(options, c.keytoolCalls);
    }
    fs::remove_all(runtime.home);
  }
}

}  // namespace
