// Java trust stores read in this process, so that a check or a removal needs
// no keytool run (a Java start and a parse of the whole store) to learn what
// one alias holds. keytool still makes every change.
//
// JKS is read here, portably: its container is simple, and its integrity
// digest (SHA-1 over the password, a fixed phrase and every byte before it)
// is checked before anything of it is believed. PKCS12 is the platform's:
// libcrypto on POSIX; on Windows it is not read here (keytool reads it, as
// before). Whatever is not read and verified here is for keytool to judge:
// a format not known here, a store that does not verify with the password,
// a truncated or altered file, or a construct that keytool might read
// otherwise than this code would.
//
// The bytes are hostile input (a standard user may write the store of a
// runtime in their profile): every length is checked against the bytes left,
// and no count read from the file sizes anything before the bytes it
// describes are there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

enum class KeystoreFormat { unknown, jks, pkcs12 };

// By the first bytes: JKS's magic 0xFEEDFEED, PKCS12's DER SEQUENCE; anything
// else (JCEKS's 0xCECECECE among them) is unknown.
KeystoreFormat keystoreFormat(std::string_view bytes);

struct KeystoreEntry {
  std::string alias;                      // UTF-8, as keytool lists it
  bool trustedCertificate = false;        // false: a private key with its chain
  std::vector<std::string> certificates;  // DER: the trusted certificate, or the key's chain
  bool operator==(const KeystoreEntry&) const = default;
};

struct Keystore {
  KeystoreFormat format = KeystoreFormat::unknown;
  std::vector<KeystoreEntry> entries;  // in the store's order
};

// The entries of a store verified with `password` (UTF-8); a failure when the
// store is of no format read here or does not verify.
Result<Keystore> readKeystore(std::string_view bytes, std::string_view password);

// The JKS part (portable).
Result<std::vector<KeystoreEntry>> readJks(std::string_view bytes, std::string_view password);

// The JKS integrity digest that `password` gives for the bytes before it.
Result<std::string> jksDigest(std::string_view bytes, std::string_view password);

// A PKCS12 friendly name as keytool keys and lists it, lower-cased: here the
// ASCII letters, and the two characters beyond ASCII whose lower case Java
// spells with ASCII (the Kelvin sign is "k", a dotted capital I is "i" and a
// combining dot), so that a name means our alias exactly when keytool takes
// it for ours. Other letters beyond ASCII keep their case.
std::string pkcs12Alias(std::string_view friendlyName);

// The platform's parts.

// The PKCS12 part: a store with a MAC must verify with `password`; one
// without a MAC is read only when its certificates are stored in the clear.
Result<std::vector<KeystoreEntry>> readPkcs12(std::string_view bytes, std::string_view password);

// The SHA-1 digest of `bytes`, 20 raw bytes; empty when it could not be taken.
std::string sha1Digest(std::string_view bytes);

// The bytes of the store file at `path`: a regular file (a FIFO or a device
// in its place is refused, not waited on) of at most kKeystoreFileLimit bytes.
inline constexpr std::size_t kKeystoreFileLimit = 16u << 20;
Result<std::string> readKeystoreFile(const std::string& path);
