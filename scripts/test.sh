#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the Linux presets (plain,
# AddressSanitizer + UBSan, ThreadSanitizer) and runs their tests, with the
# 32-bit Windows program and its 64-bit twin (run under Wine) built first.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "=== every C++ file as clang-format makes it"
scripts/check-format.sh

echo "=== the front-end's engine check (and that it catches planted violations), and the set of files it builds and packs"
(cd ui && node --test test/)

jobs=$(nproc)
# The Windows programs first: the Linux tests check them and run the 64-bit
# twin under Wine.
for preset in windows windows-x64; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "=== the windows release again from nothing: the same bytes"
scripts/check-reproducible.sh

echo "=== fuzz (short runs; tests/fuzz/run.sh does the long ones)"
tests/fuzz/run.sh 100000

for preset in linux linux-asan linux-tsan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [[ "$preset" == linux ]]; then
    ctest --preset "$preset" -j "$jobs"
    echo "=== the wizard and the legacy page in Chromium"
    (cd tests/e2e && ARDENTIX_PROGRAM=build/linux/ardentix node --test --test-concurrency=2)
  else
    # The Windows programs are no different under a sanitizer, and the slow
    # tests only wait: both run once.
    ctest --preset "$preset" -j "$jobs" -LE "wine|slow"
  fi
done
