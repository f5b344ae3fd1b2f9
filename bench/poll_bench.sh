#!/usr/bin/env bash
# Latency and throughput of "get-installation-info" with 1 and 64 keep-alive
# clients while an installation run keeps appending lines at a realistic pace
# and size: Java homes whose stand-in keytool takes 0.2 s each, one line each.
# Usage: bench/poll_bench.sh [seconds] [java-homes]   (after a linux build)
source "$(dirname "$0")/sandbox.sh"
secs=${1:-5}
homes=${2:-$((secs * 2 * 5 + 10))}
echo 0.2 >"$box/standin/keytool.exe.sleep"
java="$box/C/Program Files/Java"
for i in $(seq -w "$homes"); do
  mkdir -p "$java/jdk$i/bin" "$java/jdk$i/lib/security"
  : >"$java/jdk$i/lib/security/cacerts"
  ln -s "$root/tests/fixtures/bin/standin" "$java/jdk$i/bin/keytool.exe"
done
start_service
start_program
post install >/dev/null
sleep 0.5
for c in 1 64; do
  t=$((c < 2 ? 1 : 2))
  echo "--- $c client(s), lines so far: $(post get-installation-info | grep -o '","' | wc -l)"
  wrk -t"$t" -c"$c" -d"${secs}s" --latency -s "$root/bench/poll.lua" "$program_url" |
    grep -E 'Requests/sec|^ +(50|75|90|99)%|Latency  '
done
info=$(post get-installation-info)
echo "--- the run was still appending: finish=$(grep -o '"finish":[a-z]*' <<<"$info"), lines: $(grep -o '","' <<<"$info" | wc -l)"
