#!/usr/bin/env bash
# The signing round trip on a copy of a built executable: a throw-away CA and
# code-signing certificate made on the spot, cmake/sign.cmake signs the copy
# with them (SHA-256), and osslsigncode verifies the signature against that
# CA; the same copy unsigned, or checked against another CA, fails. Without a
# configured certificate the step leaves the file as it was. The same for a
# copy of the Windows Installer package built beside it, which the release
# build signs with the same settings.
#   sign_test.sh SOURCE_DIR EXE MSI    (exit 77: EXE or MSI not built)
set -euo pipefail
src=$1
exe=$(realpath "$2")
msi=$(realpath "$3")
[[ -f "$exe" ]] || { echo "not built: $exe"; exit 77; }
[[ -f "$msi" ]] || { echo "not built: $msi"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*"; exit 1; }

make_ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=Throw-away $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
make_ca root
make_ca other
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Kestrune test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile signer.ext \
  -out signer.pem 2>/dev/null

cp "$exe" unsigned.exe
cp "$exe" copy.exe

# Nothing configured: unchanged.
env -u ARDENTIX_SIGN_CERT -u ARDENTIX_SIGN_KEY cmake -DEXE="$work/copy.exe" -P "$src/cmake/sign.cmake"
cmp -s copy.exe unsigned.exe || fail "the file changed with no certificate configured"

# Configured through the environment, as a release build may be.
ARDENTIX_SIGN_CERT="$work/signer.pem" ARDENTIX_SIGN_KEY="$work/signer.key" \
  cmake -DEXE="$work/copy.exe" -P "$src/cmake/sign.cmake"
cmp -s copy.exe unsigned.exe && fail "the file did not change when signed"

out=$(osslsigncode verify -CAfile root.pem -in copy.exe 2>&1) || fail "verify failed: $out"
grep -q "Signature verification: ok" <<<"$out" || fail "no successful verification: $out"
grep -Eq "Message digest algorithm *: SHA256" <<<"$out" || fail "not a SHA-256 digest: $out"
grep -q "Kestrune test signer" <<<"$out" || fail "signer not named: $out"

if out=$(osslsigncode verify -CAfile other.pem -in copy.exe 2>&1); then fail "verified against an unrelated CA"; fi
if out=$(osslsigncode verify -CAfile root.pem -in unsigned.exe 2>&1); then fail "the unsigned file verified"; fi

# A tampered byte breaks the signature.
python3 - copy.exe <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0x400] ^= 0xFF  # inside the first section
open(sys.argv[1], "wb").write(data)
PY
if out=$(osslsigncode verify -CAfile root.pem -in copy.exe 2>&1); then fail "a changed file still verified"; fi
echo "signed and verified: $(basename "$exe")"

# The package: signed through the same step, verified, and refused once a
# table in it has changed.
cp "$msi" unsigned.msi
cp "$msi" copy.msi
env -u ARDENTIX_SIGN_CERT -u ARDENTIX_SIGN_KEY cmake -DEXE="$work/copy.msi" -P "$src/cmake/sign.cmake"
cmp -s copy.msi unsigned.msi || fail "the package changed with no certificate configured"
ARDENTIX_SIGN_CERT="$work/signer.pem" ARDENTIX_SIGN_KEY="$work/signer.key" \
  cmake -DEXE="$work/copy.msi" -P "$src/cmake/sign.cmake"
cmp -s copy.msi unsigned.msi && fail "the package did not change when signed"
out=$(osslsigncode verify -CAfile root.pem -in copy.msi 2>&1) || fail "verify of the package failed: $out"
grep -q "Signature verification: ok" <<<"$out" || fail "no successful verification of the package: $out"
grep -Eq "Message digest algorithm *: SHA256" <<<"$out" || fail "the package's digest is not SHA-256: $out"
grep -q "Kestrune test signer" <<<"$out" || fail "the package's signer not named: $out"
# Still a package whose tables Windows Installer reads.
[[ "$(msiinfo export copy.msi CustomAction)" == "$(msiinfo export unsigned.msi CustomAction)" ]] ||
  fail "the signed package's tables differ"
if out=$(osslsigncode verify -CAfile other.pem -in copy.msi 2>&1); then fail "the package verified against an unrelated CA"; fi
if out=$(osslsigncode verify -CAfile root.pem -in unsigned.msi 2>&1); then fail "the unsigned package verified"; fi
msibuild copy.msi -q "UPDATE \`Property\` SET \`Value\` = '0' WHERE \`Property\` = 'ARPNOMODIFY'"
if out=$(osslsigncode verify -CAfile root.pem -in copy.msi 2>&1); then fail "a changed package still verified"; fi
echo "signed and verified: $(basename "$msi")"
