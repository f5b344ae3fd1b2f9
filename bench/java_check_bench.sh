#!/usr/bin/env bash
# Wall time of a silent check (--check --quiet) and a silent removal with
# Java runtimes whose trust store is a copy of this machine's (145 entries on
# Debian) and whose keytool is the real one, after an installation put our CA
# in each. Name several programs to take them in turns, run by run (a build
# from before the in-process reading against one after it).
# Usage: bench/java_check_bench.sh [runs] [java-homes] [program...]   (after a linux build)
source "$(dirname "$0")/sandbox.sh"
runs=${1:-5}
homes=${2:-2}
shift 2 || true
programs=("${@:-$root/build/linux/ardentix}")
keytool=$(readlink -f "$(command -v keytool)")
cacerts=$(dirname "$(dirname "$keytool")")/lib/security/cacerts
start_service

java="$box/C/Program Files/Java"
make_homes() {
  rm -rf "$java"
  for i in $(seq "$homes"); do
    mkdir -p "$java/jdk$i/bin" "$java/jdk$i/lib/security"
    cp "$cacerts" "$java/jdk$i/lib/security/cacerts"
    ln -s "$keytool" "$java/jdk$i/bin/keytool.exe"
  done
}
run_program() {
  env -u DISPLAY -u WAYLAND_DISPLAY SystemDrive="$box/C" LOCALAPPDATA="$box/C/Users/user/AppData/Local" \
    HOME="$box/home" STANDIN_DIR="$box/standin" PATH="$root/tests/fixtures/bin:$box/tools" \
    KESTRUNE_WEB_HOST="127.0.0.1:$service_port" KESTRUNE_API_HOST="127.0.0.1:$service_port" \
    KESTRUNE_EXTRA_ROOTS="$box/pki/root.pem" "$@" >/dev/null 2>&1 || true
}
median() { sort -n | awk '{a[NR]=$1} END {printf "%d ms (%d-%d)", a[int((NR+1)/2)], a[1], a[NR]}'; }

declare -A check remove java_state
for _ in $(seq "$runs"); do
  for program in "${programs[@]}"; do
    make_homes
    rm -rf "$box/C/ProgramData"
    run_program "$program" /quiet
    t0=$(now_ms)
    run_program "$program" /check /quiet
    check[$program]+="$(( $(now_ms) - t0 )) "
    # What the check found in Java (its log line), so that a figure of a
    # check that found nothing is seen for what it is.
    java_state[$program]=$(grep -i java "$box/C/ProgramData/Kestrune/logs/ardentix.log" | tail -3 | tr '\n' ' ')
    t0=$(now_ms)
    run_program "$program" /uninstall /quiet
    remove[$program]+="$(( $(now_ms) - t0 )) "
  done
done
for program in "${programs[@]}"; do
  echo "$program, $homes Java runtimes:"
  echo "  check:   $(tr ' ' '\n' <<<"${check[$program]}" | grep . | median)"
  echo "  removal: $(tr ' ' '\n' <<<"${remove[$program]}" | grep . | median)"
  echo "  the last check's Java lines: ${java_state[$program]}"
done
