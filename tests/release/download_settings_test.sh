#!/usr/bin/env bash
# The download settings a build takes and refuses (cmake/download_settings.cmake,
# run as the build runs it): plain HTTP only with pins, pins only as SHA-256
# fingerprints, no scheme but https or http.
set -uo pipefail
src=${1:?usage: download_settings_test.sh SOURCE_DIR}
pin=$(printf 'ab%.0s' {1..32})
colons=$(printf 'AB:%.0s' {1..31})AB
failures=0

# expect ok|refused "what it must say" -Dsetting...
expect() {
  local want=$1 says=$2
  shift 2
  local out status
  out=$(cmake "$@" -P "$src/cmake/download_settings.cmake" 2>&1)
  status=$?
  out=$(tr -s ' \n' '  ' <<<"$out")  # CMake wraps its messages
  if [[ $want == ok && $status -ne 0 ]] || [[ $want == refused && $status -eq 0 ]] || [[ "$out" != *"$says"* ]]; then
    echo "FAIL: $* -> status $status, wanted $want saying '$says':"
    echo "$out"
    failures=$((failures + 1))
  fi
}

expect ok ""
expect ok "" -DKESTRUNE_CA_DOWNLOAD_SCHEME=https
expect ok "" "-DKESTRUNE_CA_SHA256=$pin"
expect ok "" -DKESTRUNE_CA_DOWNLOAD_SCHEME=http "-DKESTRUNE_CA_SHA256=$pin"
expect ok "" -DKESTRUNE_CA_DOWNLOAD_SCHEME=http "-DKESTRUNE_CA_SHA256=$colons;$pin"
expect refused "needs KESTRUNE_CA_SHA256" -DKESTRUNE_CA_DOWNLOAD_SCHEME=http
expect refused "needs KESTRUNE_CA_SHA256" -DKESTRUNE_CA_DOWNLOAD_SCHEME=http "-DKESTRUNE_CA_SHA256= ; "
expect refused "has 63 hex digits" "-DKESTRUNE_CA_SHA256=${pin:1}"
expect refused "is not a SHA-256 fingerprint" "-DKESTRUNE_CA_SHA256=${pin:1}x"
expect refused "must be https or http" -DKESTRUNE_CA_DOWNLOAD_SCHEME=ftp
exit $((failures > 0))
