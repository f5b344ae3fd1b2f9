#!/usr/bin/env bash
# Builds the Linux program and runs it in a sandbox that changes nothing
# outside build/sandbox:
#  - a loopback stand-in of the Kestrune service, serving a CA made on the spot
#    over HTTPS, with a server certificate for 127.0.0.1 issued by a test root
#    also made on the spot (tests/fixtures/tls/make-pki.sh), which the program
#    is told to trust (KESTRUNE_EXTRA_ROOTS) and nothing else is;
#  - SystemDrive, LOCALAPPDATA and HOME inside the sandbox, so the CA files,
#    the Firefox, Java and Google Drive stores and git's and Composer's global
#    settings land there;
#  - stand-ins of Windows' own tools (certutil, setx, tasklist, taskkill, cmd)
#    first on PATH, logging to build/sandbox/standin/calls.log;
#  - real git, Composer and Java's keytool where installed (keytool works on a
#    copy of the system's Java trust store inside the sandbox).
# With a display the program opens its window; without one it prints the
# wizard's address, which any browser on this machine can open.
# ARDENTIX_PROGRAM names an already built program to run instead (nothing is
# installed or built then).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

program=${ARDENTIX_PROGRAM:-}
if [[ -z "$program" ]]; then
  scripts/install-deps.sh run
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target ardentix
  program=$root/build/linux/ardentix
fi
program=$(realpath "$program")

box=${ARDENTIX_SANDBOX:-$root/build/sandbox}
mkdir -p "$box"/{C,home,standin,tools,ca} "$box/C/Users/user/AppData/Local"
if [[ ! -f "$box/ca/ca.pem" ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/CN=Kestrune Sandbox Root CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$box/ca/ca.key" -out "$box/ca/ca.pem" 2>/dev/null
fi

# The stand-in service's TLS certificates, made once for this sandbox.
tests/fixtures/tls/make-pki.sh "$box/pki" >/dev/null

# Real tools where this machine has them.
for tool in git composer php; do
  if command -v "$tool" >/dev/null && [[ ! -e "$box/tools/$tool" ]]; then ln -s "$(command -v "$tool")" "$box/tools/$tool"; fi
done
if command -v keytool >/dev/null && [[ -f /etc/ssl/certs/java/cacerts ]]; then
  jdk="$box/C/Program Files/Java/jdk-sandbox"
  mkdir -p "$jdk/bin" "$jdk/lib/security"
  [[ -e "$jdk/bin/keytool.exe" ]] || ln -s "$(command -v keytool)" "$jdk/bin/keytool.exe"
  [[ -f "$jdk/lib/security/cacerts" ]] || cp /etc/ssl/certs/java/cacerts "$jdk/lib/security/cacerts"
fi

# The stand-in service, for as long as the program runs.
coproc service {
  exec python3 tests/fixtures/service/kestrune_service.py --port 0 --cert "$box/ca/ca.pem" \
    --tls-cert "$box/pki/server.pem" --tls-key "$box/pki/server.key"
}
service_pid=$service_PID
trap 'kill $service_pid 2>/dev/null || true' EXIT
read -r port <&"${service[0]}"

echo "sandbox: $box (stand-in service on https://127.0.0.1:$port)"
set +e
env SystemDrive="$box/C" LOCALAPPDATA="$box/C/Users/user/AppData/Local" HOME="$box/home" \
  COMPOSER_HOME="$box/home/.composer" XDG_CONFIG_HOME="$box/home/.config" GIT_CONFIG_NOSYSTEM=1 \
  STANDIN_DIR="$box/standin" PATH="$root/tests/fixtures/bin:$box/tools" \
  KESTRUNE_WEB_HOST="127.0.0.1:$port" KESTRUNE_API_HOST="127.0.0.1:$port" \
  KESTRUNE_EXTRA_ROOTS="$box/pki/root.pem" \
  "$program" "$@"
status=$?
echo "the program ended with status $status; CA files:"
ls -l "$box/C/ProgramData/Kestrune/CA" 2>/dev/null || echo "  (none yet)"
exit $status
