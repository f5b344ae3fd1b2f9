#!/usr/bin/env bash
# Builds the Linux program and runs it: a GTK window when a display exists,
# otherwise it prints the address of the wizard and keeps serving until
# interrupted (open the address in any browser).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target ardentix
exec build/linux/ardentix
