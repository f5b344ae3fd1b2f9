// The check of a downloaded certificate reply and the parsing of the pins.
#include "installer/certificate_reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/machine_trust.hpp"
#include "support/sandbox.hpp"
#include "support/tls.hpp"

namespace {

using testing_sandbox::slurp;

std::string fixtureCert(const std::string& name) { return slurp(std::string(FIXTURES_DIR) + "/certs/" + name); }

// The SHA-256 of the one certificate in `pem`, as hex, through the same
// platform function the check uses (the table below pins it against
// openssl's own figure once).
std::string sha256Of(const std::string& pem) {
  // A PEM that does not parse is only recorded as a failure by the EXPECT below. GoogleTest's
  // ASSERT macros return without a value, so they cannot stand in a function that returns a
  // string.
  auto facts = certificateFacts(pem);
  EXPECT_TRUE(facts) << facts.error;
  return hexOf(facts.value.sha256);
}

// The fingerprint is compared with one worked out by the openssl program, so a mistake in
// certificateFacts or hexOf cannot confirm itself. CheckTable then relies on the same two calls
// through sha256Of.
TEST(CertificateFacts, FingerprintAndCaFlagAreTheCertificates) {
  const std::string caOne = fixtureCert("ca-one.pem");
  auto one = certificateFacts(caOne);
  ASSERT_TRUE(one) << one.error;
  EXPECT_TRUE(one.value.isCa);
  // openssl x509 -in tests/fixtures/certs/ca-one.pem -noout -fingerprint -sha256
  const std::string expected = [&] {
    testing_program::Process openssl("openssl", {"x509", "-in", std::string(FIXTURES_DIR) + "/certs/ca-one.pem",
                                                 "-noout", "-fingerprint", "-sha256"});
    std::string line = openssl.readLine();
    std::string hex;
    // Keeps what follows the '=', drops the colons and lowers the letters, so "...=AB:0F" gives
    // "ab0f", the form hexOf is expected to write. Without a '=' find gives npos, npos + 1 wraps
    // to 0, and the whole line is taken, which fails the comparison.
    for (char c : line.substr(line.find('=') + 1))
      if (c != ':' && c != '\n') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  }();
  EXPECT_EQ(hexOf(one.value.sha256), expected);

  auto leaf = certificateFacts(slurp(testing_tls::pem("server")));
  ASSERT_TRUE(leaf) << leaf.error;
  EXPECT_FALSE(leaf.value.isCa);
  // The markers are in place and the body uses only base64 characters, so the refusal has to come
  // from the content.
  EXPECT_FALSE(certificateFacts("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
}

TEST(Pins, ParseTable) {
  const std::string a(64, 'a');
  const std::string b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string colons;
  // Puts a colon before each pair but the first, "01:23:45" and so on: 64 digits and 31 colons, 95
  // characters.
  for (std::size_t i = 0; i < b.size(); i += 2) colons += (i ? ":" : "") + b.substr(i, 2);
  std::string upper = b;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string setting;
    // An empty list is not the same as nothing: it means the setting was read and holds no pins.
    std::optional<std::vector<std::string>> pins;  // nothing: an error
  };
  // Commas, semicolons, blanks and line ends all separate pins, and pins come back in their order,
  // lower-cased and without colons. A pin of 63 or 65 digits, a letter beyond f or a prefix is an
  // error, and one bad piece such as "xyz" fails the whole setting even beside a good pin.
  const Case cases[] = {
      {"", std::vector<std::string>{}},
      {" ,; \n", std::vector<std::string>{}},
      {a, std::vector<std::string>{a}},
      {upper, std::vector<std::string>{b}},
      {colons, std::vector<std::string>{b}},
      {a + "," + b, std::vector<std::string>{a, b}},
      {a + "; " + colons + "\n", std::vector<std::string>{a, b}},
      {a + " " + b, std::vector<std::string>{a, b}},
      {a.substr(1), std::nullopt},
      {a + "0", std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {a + ",xyz", std::nullopt},
      {"sha256:" + a, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto parsed = parsePins(c.setting);
    // Asks whether the row expects a list, not whether that list has entries, so the rows with an
    // empty list are checked here too.
    if (c.pins) {
      ASSERT_TRUE(parsed) << parsed.error;
      EXPECT_EQ(parsed.value, *c.pins);
    } else {
      EXPECT_FALSE(parsed);
    }
  }
}

TEST(CertificateReply, CheckTable) {
  const std::string caOne = fixtureCert("ca-one.pem");
  const std::string caTwo = fixtureCert("ca-two.pem");
  const std::string leaf = slurp(testing_tls::pem("server"));
  const std::string key = slurp(testing_tls::key("root"));
  const std::string one = sha256Of(caOne);
  const std::string two = sha256Of(caTwo);
  const std::string leafSha = sha256Of(leaf);
  // A certificate whose base64 is spoiled half way.
  std::string spoiled = caOne;
  // The first line end closes the BEGIN line, so 20 further on lies within the base64. Eight
  // characters replace eight, which leaves the length and both marker lines as they were.
  spoiled.replace(spoiled.find('\n') + 20, 8, "!!!!!!!!");
  const std::string request = "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";
  const std::string crl = "-----BEGIN X509 CRL-----\nMIIB\n-----END X509 CRL-----\n";
  // Fills up to exactly the limit with line ends after the END line. The certificate must be no
  // longer than the limit, or the unsigned subtraction would wrap.
  std::string padded = caOne + std::string(kCertificateReplyLimit - caOne.size(), '\n');
  const std::vector<std::string> none;
  const std::vector<std::string> pinOne{one};
  // The pin for the first CA comes second, so a check that looked at the first pin alone would
  // fail the row with several pins.
  const std::vector<std::string> pinBoth{two, one};

  // A row that is accepted may leave out the last two fields. An empty sha256Hex is still
  // compared, so a row without one demands that the check names no certificate.
  struct Case {
    std::string what;
    std::string body;
    std::vector<std::string> pins;
    bool accepted;
    std::string reasonHolds = {};  // a word of the refusal
    std::string sha256Hex = {};    // the certificate named
  };
  // With no pins a CA is enough; with pins every certificate in the reply must be among them, so
  // both CAs against pinOne are refused and the second is named. One bad block refuses the whole
  // reply, wherever it stands. In the hidden leaf row the END line's five dashes, three more and
  // the one kept before BEGIN make nine in a row, one short of the ten that two separate markers
  // would need.
  const std::vector<Case> cases = {
      {"one CA", caOne, none, true},
      {"two CAs", caOne + caTwo, none, true},
      {"text around the blocks", "Kestrune CA\n" + caOne + "\nrotated soon\n", none, true},
      {"CRLF line ends",
       [&] {
         std::string crlf;
         for (char c : caOne) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       none, true},
      {"exactly the limit", padded, none, true},
      {"one byte over the limit", padded + "\n", none, false, "limit"},
      {"empty", "", none, false, "no PEM certificate"},
      {"an HTML page", "<html>moved</html>", none, false, "no PEM certificate"},
      {"the marker alone", "x-BEGIN CERTIFICATE-x", none, false, "no PEM certificate"},
      {"a leaf", leaf, none, false, "not a CA", leafSha},
      {"a CA and a leaf", caOne + leaf, none, false, "not a CA", leafSha},
      {"a CA and its private key", caOne + key, none, false, "PRIVATE KEY"},
      {"a key first", key + caOne, none, false, "PRIVATE KEY"},
      {"a certificate request", request + caOne, none, false, "REQUEST"},
      {"a revocation list", caOne + crl, none, false, "CRL"},
      {"a spoiled certificate", spoiled, none, false, "does not parse"},
      {"no END line", caOne.substr(0, caOne.find("-----END")), none, false, "END"},
      {"a block inside a block", "-----BEGIN CERTIFICATE-----\n" + caOne + "-----END CERTIFICATE-----\n", none, false,
       "inside"},
      {"a BEGIN line without its label", "-----BEGIN\n" + caOne, none, false, "BEGIN"},
      // A second block whose BEGIN shares the first one's END dashes, hidden
      // from a reader that goes line by line but not from one that looks for
      // the marker anywhere: it is checked like any other.
      {"a leaf hidden after an END line",
       caOne.substr(0, caOne.size() - 1) + "---" + leaf.substr(leaf.find("BEGIN") - 1), none, false, "not a CA",
       leafSha},
      {"pinned", caOne, pinOne, true},
      {"pinned among several", caOne, pinBoth, true},
      {"both pinned", caTwo + caOne, pinBoth, true},
      {"not pinned", caTwo, pinOne, false, "pinned", two},
      {"one of two not pinned", caOne + caTwo, pinOne, false, "pinned", two},
      {"a leaf is no CA even when pinned", leaf, std::vector<std::string>{leafSha}, false, "not a CA", leafSha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyCheck check = checkCertificateReply(c.body, c.pins);
    EXPECT_EQ(check.accepted, c.accepted) << check.reason;
    // Searching for an empty string succeeds at position 0, so rows without a reasonHolds pass
    // here whatever the reason says.
    EXPECT_NE(check.reason.find(c.reasonHolds), std::string::npos) << check.reason;
    EXPECT_EQ(check.sha256Hex, c.sha256Hex);
  }
}

}  // namespace
