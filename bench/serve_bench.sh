#!/usr/bin/env bash
# GET throughput of the largest embedded asset from the running program, with 1,
# 8 and 64 keep-alive connections (wrk), against what the machine's cores can
# inflate in-process. Usage: bench/serve_bench.sh [seconds]  (after a linux build)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
build=build/linux
cores=$(nproc)

inproc=$("$build/bench/inflate_bench" "" "$secs" "$cores")
echo "$inproc"
asset=$(sed -E 's/^asset ([^ ]+) .*/\1/' <<<"$inproc")
ceiling=$(sed -E 's/.*: ([0-9]+) inflates\/s.*/\1/' <<<"$inproc")

out=$(mktemp)
env -u DISPLAY -u WAYLAND_DISPLAY "$build/ardentix" >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 50); do [[ -s "$out" ]] && break; sleep 0.1; done
base=$(head -1 "$out" | sed 's#/index.html##')
url="$base/${asset#ui/dest/}"

for c in 1 8 64; do
  t=$((c < cores ? c : cores))
  rps=$(wrk -t"$t" -c"$c" -d"${secs}s" "$url" | awk '/Requests\/sec/ {print $2}')
  ratio=$(awk -v a="$rps" -v b="$ceiling" 'BEGIN {printf "%.0f", 100 * a / b}')
  echo "server, $c connection(s): $rps requests/s = $ratio % of in-process ($cores threads)"
done
