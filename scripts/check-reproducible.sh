#!/usr/bin/env bash
# Builds the windows preset a second time, from nothing, in another folder and
# compares the release (Ardentix.exe, and ArdentixUser.exe, its per-user
# companion), their debug information and the Windows Installer package
# (Ardentix.msi) byte for byte with those of build/windows:
# two builds of one commit must be the same.
set -euo pipefail
cd "$(dirname "$0")/.."
first=build/windows
second=build/windows-again
[[ -f "$first/Ardentix.exe" && -f "$first/Ardentix.msi" ]] || { echo "check-reproducible: build the windows preset first" >&2; exit 1; }
rm -rf "$second"
cmake --preset windows -B "$second" >/dev/null
cmake --build "$second" -j "$(nproc)" --target ardentix ardentix_user ardentix_package >/dev/null
status=0
for f in Ardentix.exe Ardentix.debug ArdentixUser.exe ArdentixUser.debug Ardentix.msi; do
  if cmp -s "$first/$f" "$second/$f"; then
    echo "check-reproducible: $f is the same ($(stat -c %s "$first/$f") bytes, sha256 $(sha256sum <"$first/$f" | cut -c1-16)…)"
  else
    echo "check-reproducible: $f differs between $first and $second" >&2
    status=1
  fi
done
rm -rf "$second"
exit $status
