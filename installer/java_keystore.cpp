#include "installer/java_keystore.hpp"

#include <cstdint>
#include <utility>

#include "base/text.hpp"

namespace {

constexpr std::uint32_t kJksMagic = 0xFEEDFEED;
constexpr std::size_t kDigestSize = 20;
constexpr std::uint32_t kPrivateKeyTag = 1;
constexpr std::uint32_t kTrustedCertificateTag = 2;

// Reads the big-endian fields of a JKS file; every read is checked against
// the bytes left, and a failed read leaves the reader failed for good.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : m_bytes(bytes) {}

  bool failed() const { return m_failed; }
  std::size_t offset() const { return m_at; }
  std::size_t left() const { return m_bytes.size() - m_at; }

  std::uint32_t u32() {
    std::string_view b = take(4);
    if (b.empty()) return 0;
    std::uint32_t v = 0;
    for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
  }
  std::uint16_t u16() {
    std::string_view b = take(2);
    if (b.empty()) return 0;
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]));
  }
  void skip(std::size_t n) { take(n); }
  // n bytes; empty (and failed) when fewer are left. n is never zero here.
  std::string_view take(std::size_t n) {
    if (m_failed || n > left()) {
      m_failed = true;
      return {};
    }
    std::string_view out = m_bytes.substr(m_at, n);
    m_at += n;
    return out;
  }
  // A length-prefixed block (a key's or a certificate's bytes); Java's
  // length is a signed int, and an empty block is no certificate either.
  std::string_view block() {
    const std::uint32_t n = u32();
    if (n == 0 || n > 0x7FFFFFFF) m_failed = true;
    return m_failed ? std::string_view{} : take(n);
  }
  // A string as Java's DataOutputStream.writeUTF writes it, as UTF-8; an
  // encoding Java's readUTF would refuse, or a lone surrogate, fails.
  std::string utf() {
    const std::uint16_t n = u16();
    std::string_view b = n == 0 ? std::string_view{} : take(n);
    if (m_failed) return {};
    std::string out;
    if (!modifiedUtf8ToUtf8(b, out)) m_failed = true;
    return out;
  }

 private:
  // Java's readUTF rules: one, two or three bytes a unit, each continuation
  // 10xxxxxx, with no check for the shortest form (so C0 80 is NUL, and an
  // overlong letter is that letter). Supplementary characters come as
  // surrogate pairs, three bytes each.
  static bool modifiedUtf8ToUtf8(std::string_view b, std::string& out) {
    std::u16string units;
    for (std::size_t i = 0; i < b.size();) {
      const unsigned c = static_cast<unsigned char>(b[i]);
      auto continuation = [&](std::size_t k) {
        return i + k < b.size() && (static_cast<unsigned char>(b[i + k]) & 0xC0) == 0x80;
      };
      auto low = [&](std::size_t k) { return static_cast<unsigned char>(b[i + k]) & 0x3Fu; };
      if (c < 0x80) {
        units.push_back(static_cast<char16_t>(c));
        i += 1;
      } else if ((c >> 5) == 0x6) {
        if (!continuation(1)) return false;
        units.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | low(1)));
        i += 2;
      } else if ((c >> 4) == 0xE) {
        if (!continuation(1) || !continuation(2)) return false;
        units.push_back(static_cast<char16_t>(((c & 0x0F) << 12) | (low(1) << 6) | low(2)));
        i += 3;
      } else {
        return false;
      }
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::uint32_t cp = units[i];
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        if (cp > 0xDBFF || i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
      }
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return true;
  }

  std::string_view m_bytes;
  std::size_t m_at = 0;
  bool m_failed = false;
};

// The password as Java hands it to the digest: each UTF-16 unit of it, high
// byte first. Nothing when the setting is not UTF-8.
bool passwordUtf16Be(std::string_view password, std::string& out) {
  for (std::size_t i = 0; i < password.size();) {
    const std::size_t n = static_cast<unsigned char>(password[i]) < 0x80 ? 1 : utf8Length(password, i);
    if (n == 0) return false;
    std::uint32_t cp = static_cast<unsigned char>(password[i]);
    if (n > 1) {
      cp &= 0x7Fu >> n;
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(password[i + k]) & 0x3Fu);
    }
    auto unit = [&out](std::uint32_t u) {
      out += static_cast<char>(u >> 8);
      out += static_cast<char>(u & 0xFF);
    };
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
  return true;
}

// Compares in time that depends on the length alone, not on where the
// bytes first differ.
bool sameDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// A certificate of a version 2 store names its type: keytool reads X.509
// alone into anything this program looks at.
bool x509Type(Fields& fields, std::uint32_t version) { return version == 1 || fields.utf() == "X.509"; }

}  // namespace

KeystoreFormat keystoreFormat(std::string_view bytes) {
  if (bytes.size() >= 4) {
    Fields magic(bytes);
    if (magic.u32() == kJksMagic) return KeystoreFormat::jks;
  }
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x30) return KeystoreFormat::pkcs12;
  return KeystoreFormat::unknown;
}

Result<std::string> jksDigest(std::string_view bytes, std::string_view password) {
  using R = Result<std::string>;
  std::string hashed;
  if (!passwordUtf16Be(password, hashed)) return R::failure("a password that is not UTF-8");
  hashed += "Mighty Aphrodite";
  hashed += bytes;
  std::string digest = sha1Digest(hashed);
  if (digest.size() != kDigestSize) return R::failure("the store's digest could not be computed");
  return R{std::move(digest), {}};
}

Result<std::vector<KeystoreEntry>> readJks(std::string_view bytes, std::string_view password) {
  using R = Result<std::vector<KeystoreEntry>>;
  Fields fields(bytes);
  if (fields.u32() != kJksMagic) return R::failure("not a JKS store");
  const std::uint32_t version = fields.u32();
  if (version != 1 && version != 2) return R::failure("a JKS version not read here");
  std::uint32_t count = fields.u32();
  std::vector<KeystoreEntry> entries;
  // Each entry takes at least a tag, an alias length and a date: the count
  // grows the list only as far as the bytes go.
  for (; count > 0 && !fields.failed(); --count) {
    KeystoreEntry entry;
    const std::uint32_t tag = fields.u32();
    entry.alias = fields.utf();
    fields.skip(8);  // the date the entry was made
    if (tag == kTrustedCertificateTag) {
      entry.trustedCertificate = true;
      if (!x509Type(fields, version)) return R::failure("a certificate of a type not read here");
      entry.certificates.emplace_back(fields.block());
    } else if (tag == kPrivateKeyTag) {
      fields.block();  // the protected key
      std::uint32_t chain = fields.u32();
      for (; chain > 0 && !fields.failed(); --chain) {
        if (!x509Type(fields, version)) return R::failure("a certificate of a type not read here");
        entry.certificates.emplace_back(fields.block());
      }
    } else {
      return R::failure("an entry of a kind not read here");
    }
    if (!fields.failed()) entries.push_back(std::move(entry));
  }
  const std::size_t digestAt = fields.offset();
  const std::string_view stored = fields.take(kDigestSize);
  if (fields.failed()) return R::failure("a truncated JKS store");
  if (fields.left() != 0) return R::failure("bytes after the JKS store's digest");
  auto digest = jksDigest(bytes.substr(0, digestAt), password);
  if (!digest) return R::failure(digest.error);
  if (!sameDigest(digest.value, stored)) return R::failure("a JKS store that does not verify with the password");
  return R{std::move(entries), {}};
}

std::string pkcs12Alias(std::string_view friendlyName) {
  std::string alias = lowerAscii(friendlyName);
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"\xE2\x84\xAA", "k"},
                          std::pair<std::string_view, std::string_view>{"\xC4\xB0", "i\xCC\x87"}})
    for (std::size_t at = alias.find(from); at != std::string::npos; at = alias.find(from, at + to.size()))
      alias.replace(at, from.size(), to);
  return alias;
}

Result<Keystore> readKeystore(std::string_view bytes, std::string_view password) {
  using R = Result<Keystore>;
  const KeystoreFormat format = keystoreFormat(bytes);
  Result<std::vector<KeystoreEntry>> entries;
  switch (format) {
    case KeystoreFormat::jks: entries = readJks(bytes, password); break;
    case KeystoreFormat::pkcs12: entries = readPkcs12(bytes, password); break;
    case KeystoreFormat::unknown: return R::failure("a store of a format not read here");
  }
  if (!entries) return R::failure(entries.error);
  return R{{format, std::move(entries.value)}, {}};
}
