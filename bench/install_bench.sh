#!/usr/bin/env bash
# Wall time of a whole installation run with the stand-in tools (each a small
# shell script), and how much of it is the engine's own work: the run's time
# less what the same tool invocations cost when run directly.
# Usage: bench/install_bench.sh [runs]   (after a linux build)
source "$(dirname "$0")/sandbox.sh"
runs=${1:-10}
start_service

times=()
for i in $(seq "$runs"); do
  rm -rf "$box/C/ProgramData" "$box/C/Users/user/AppData/Local/Google"
  start_program
  t0=$(now_ms)
  post install >/dev/null
  until post get-installation-info | grep -q '"finish":true'; do sleep 0.002; done
  times+=($(( $(now_ms) - t0 )))
  kill "$program_pid"
done
calls=$(( $(wc -l <"$box/standin/calls.log") / runs ))

# The same tool invocations, run directly (logging elsewhere).
head -n "$calls" "$box/standin/calls.log" >"$box/calls.replay"
mkdir -p "$box/replay"
t0=$(now_ms)
for i in $(seq 20); do
  while IFS=$'\t' read -r tool args; do
    STANDIN_DIR="$box/replay" "$root/tests/fixtures/bin/$tool" $args >/dev/null || true
  done <"$box/calls.replay"
done
tool_ms=$(awk -v t="$(( $(now_ms) - t0 ))" 'BEGIN {printf "%.1f", t / 20}')

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}' <<<"$sorted")
echo "full run: median ${median} ms over $runs runs (min $(head -1 <<<"$sorted"), max $(tail -1 <<<"$sorted"))"
echo "stand-in tools: $calls invocations, ${tool_ms} ms when run directly"
awk -v m="$median" -v t="$tool_ms" 'BEGIN {printf "engine (download, files, polling overhead): %.1f ms = %.0f %% of the run\n", m - t, 100 * (m - t) / m}'
