#!/usr/bin/env bash
# The wizard's traffic pattern at scale against the running program, in a
# sandbox whose installation has run: 64 clients polling every 100 ms while 4
# others fetch every front-end file. Usage: bench/load_bench.sh [seconds]
source "$(dirname "$0")/sandbox.sh"
secs=${1:-10}
start_service
start_program
post install >/dev/null
port=${program_url##*:}
"$root/build/linux/bench/load_bench" "$port" "$program_pid" "$secs" 64 4
