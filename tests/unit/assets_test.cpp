// The asset store over a fixture table (tests/fixtures/assets) in which some
// streams were spoiled on purpose when they were packed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/assets.hpp"

namespace {

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error, so a wrong name shows up as a mismatch in the caller's comparison.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/assets/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetStore, GivesTheFileBytesUnderTheirExactName) {
  auto a = Asset("ui/dest/index.html");
  ASSERT_TRUE(a) << a.error;
  EXPECT_EQ(a.value, fixture("index.html"));
  auto icon = Asset("ui/dest/img/chrome.png");
  ASSERT_TRUE(icon) << icon.error;
  EXPECT_EQ(icon.value, fixture("img/chrome.png"));
}

TEST(AssetStore, BackslashesCountAsSlashes) {
  auto a = Asset("ui\\dest\\index.html");
  ASSERT_TRUE(a) << a.error;
  EXPECT_EQ(a.value, fixture("index.html"));
  // Both separators in one name also resolve to the same entry.
  EXPECT_TRUE(Asset("ui/dest/img\\chrome.png"));
}

TEST(AssetStore, UnknownNamesAreNotFoundAndKeepTheirSpelling) {
  for (std::string name : {"ui/dest/Index.html", "ui/dest/", "", "ui\\dest\\missing.js", "dest/index.html",
                           "ui/dest/index.html ", "ui/dest//index.html"}) {
    auto a = Asset(name);
    EXPECT_FALSE(a) << name;
    EXPECT_TRUE(a.value.empty()) << name;
    // The message repeats the name as the caller wrote it: "ui\dest\missing.js" keeps its
    // backslashes although lookup treats them as slashes, and the empty name leaves two spaces in
    // a row.
    EXPECT_EQ(a.error, "Asset " + name + " not found");
  }
}

TEST(AssetStore, EveryCallGivesASeparateCopy) {
  auto first = Asset("ui/dest/index.html");
  auto second = Asset("ui/dest/index.html");
  ASSERT_TRUE(first && second);
  // Compares the buffers' addresses, not their text. It must hold before the write below, which
  // would otherwise change both results.
  ASSERT_NE(first.value.data(), second.value.data());
  first.value[0] = 'X';
  EXPECT_EQ(second.value, fixture("index.html"));
  // A third lookup shows that the write did not reach the stored data either.
  EXPECT_EQ(Asset("ui/dest/index.html").value, fixture("index.html"));
}

TEST(AssetStore, DamagedStreamsGiveTheReaderErrorInsideTheStoreError) {
  struct Case {
    const char* name;
    const char* readerError;
  } cases[] = {
      {"ui/dest/bad-crc.js", "gzip: invalid checksum"},    {"ui/dest/bad-length.txt", "gzip: invalid checksum"},
      {"ui/dest/truncated.css", "unexpected EOF"},         {"ui/dest/bad-header.png", "gzip: invalid header"},
      {"ui/dest/bad-deflate.ttf", "flate: corrupt input"},
  };
  for (auto& c : cases) {
    auto a = Asset(c.name);
    EXPECT_FALSE(a) << c.name;
    // Bytes decoded before the damage was met must not be handed out.
    EXPECT_TRUE(a.value.empty()) << c.name;
    std::string expected =
        std::string("Asset ") + c.name + " can't read by error: Read \"" + c.name + "\": " + c.readerError;
    // Only the start is compared, so the reader may add detail after its error. A shorter message
    // still fails, since substr then returns all of it.
    EXPECT_EQ(a.error.substr(0, expected.size()), expected) << a.error;
  }
}

TEST(BindataRead, QuotesTheNameAndRejectsShortOrForeignInput) {
  struct Case {
    std::string stored;
    const char* error;
  } cases[] = {
      {"", "Read \"a\\\"b\\\\c\\n\": EOF"},
      {std::string("\x1f\x8b\x08", 3), "Read \"a\\\"b\\\\c\\n\": unexpected EOF"},
      {"PK\x03\x04 this is a zip, not gzip", "Read \"a\\\"b\\\\c\\n\": gzip: invalid header"},
  };
  for (auto& c : cases) {
    auto r = bindataRead(c.stored, "a\"b\\c\n");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, c.error);
  }
}

// The packed program assets: every stored stream starts with the same ten
// header bytes, so the executable does not depend on when or where it was built.
TEST(PackedAssets, EveryStreamHasTheFixedGzipHeader) {
  std::ifstream in(GENERATED_ASSETS_CPP);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // Group 1 is the array's name, group 2 its first line of numbers. The match stops at the line
  // break, so that line has to hold the whole header.
  std::regex array(R"(const unsigned char (\w+)Data\[\] = \{\n  ([0-9,]+))");
  int streams = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), array), end; it != end; ++it, ++streams)
    EXPECT_EQ((*it)[2].str().rfind("31,139,8,0,0,0,0,0,0,255,", 0), 0u) << (*it)[1];
  // Without this minimum, a pattern that no longer matches the generated source would check
  // nothing and pass.
  EXPECT_GE(streams, 10);
}

}  // namespace
