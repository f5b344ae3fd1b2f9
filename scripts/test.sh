#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the Linux presets (plain,
# AddressSanitizer + UBSan, ThreadSanitizer) and runs their tests, then builds
# the 32-bit Windows program. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
for preset in linux linux-asan linux-tsan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
file build/windows/Ardentix.exe
