# Shared by the benchmark scripts: a sandbox with the stand-in service and the
# stand-in tools, and the program started in it. Source it, then call
# start_service, start_program; $box, $service_port, $program_url are set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
box=$(mktemp -d /tmp/ardentix-bench-XXXXXX)
mkdir -p "$box"/{C,home,standin,tools} "$box/C/Users/user/AppData/Local"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$box"; }
trap cleanup EXIT

# The stand-in speaks HTTPS with a server certificate for 127.0.0.1 issued by
# a test root made here; the program is told to trust that root.
start_service() {
  "$root/tests/fixtures/tls/make-pki.sh" "$box/pki" >/dev/null
  coproc svc {
    exec python3 "$root/tests/fixtures/service/kestrune_service.py" --port 0 \
      --cert "$root/tests/fixtures/certs/ca-one.pem" --tls-cert "$box/pki/server.pem" --tls-key "$box/pki/server.key"
  }
  pids+=("$svc_PID")
  read -r service_port <&"${svc[0]}"
}

start_program() {
  local out="$box/program.out"
  env -u DISPLAY -u WAYLAND_DISPLAY SystemDrive="$box/C" LOCALAPPDATA="$box/C/Users/user/AppData/Local" \
    HOME="$box/home" STANDIN_DIR="$box/standin" PATH="$root/tests/fixtures/bin:$box/tools" \
    KESTRUNE_WEB_HOST="127.0.0.1:$service_port" KESTRUNE_API_HOST="127.0.0.1:$service_port" \
    KESTRUNE_EXTRA_ROOTS="$box/pki/root.pem" "${ARDENTIX_PROGRAM:-$root/build/linux/ardentix}" >"$out" 2>&1 &
  pids+=("$!")
  program_pid=$!
  for _ in $(seq 400); do [[ -s "$out" ]] && break; sleep 0.05; done
  program_url=$(head -1 "$out" | sed 's#/index.html##')
}

# As the wizard's page asks: the actions answer nothing else.
post() { curl -s -X POST -H "X-Requested-With: XMLHttpRequest" "$program_url/$1"; }

# Milliseconds since the epoch.
now_ms() { date +%s%3N; }
