#!/usr/bin/env bash
# Runs every fuzz harness on its corpus (tests/fuzz/corpus/NAME), then keeps
# the corpus minimal. Usage: tests/fuzz/run.sh [runs-per-harness] [harness...]
# The test command runs each briefly; the long runs (ten million inputs each)
# are this script with its default.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10000000}
shift || true
harnesses=("${@:-clean_path random_key status_json command_line resolve_program certificate_reply java_keystore}")
read -r -a harnesses <<<"${harnesses[*]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
for name in "${harnesses[@]}"; do
  corpus=tests/fuzz/corpus/$name
  mkdir -p "$corpus"
  bin=build/fuzz/tests/fuzz/fuzz_$name
  log=$(mktemp)
  # Crashing, slow or leaking inputs are kept under build/, not in the tree.
  artifacts=build/fuzz/artifacts/$name/
  mkdir -p "$artifacts"
  # The lookup's work grows with folders times extensions: short inputs
  # already hold many of both, and keep its runs as fast as the others'.
  max_len=4096
  [[ "$name" == resolve_program ]] && max_len=512
  # Short runs read the corpus but add nothing to it; long runs grow it and
  # then keep only what adds coverage.
  out=$corpus
  dirs=("$corpus")
  if ((runs < 1000000)); then
    out=$(mktemp -d)
    dirs=("$out" "$corpus")
  fi
  if ! "$bin" -runs="$runs" -max_len="$max_len" -print_final_stats=1 -rss_limit_mb=8192 -artifact_prefix="$artifacts" "${dirs[@]}" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz $name: FAILED"
    exit 1
  fi
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz $name: $executed inputs, no crash, no broken property"
  if ((runs >= 1000000)); then
    # Keep only the inputs that add coverage.
    fresh=$(mktemp -d)
    "$bin" -merge=1 "$fresh" "$corpus" >/dev/null 2>&1
    rm -rf "$corpus" && mv "$fresh" "$corpus"
  fi
  [[ "$out" == "$corpus" ]] || rm -rf "$out"
  rm -f "$log"
done
