#!/usr/bin/env bash
# A check, an installation, a repair, a removal and the per-user companion timed in
# units of one `keytool -list` of a copy of this machine's Java trust store,
# measured in the same run, so that figures taken on different machines
# compare. The sandbox has three Java runtimes (copies of the system's trust
# store with the real keytool), real git and real Composer where installed.
# The whole run is pinned to cores 0 and 1 when the machine has them.
#
# Each round takes, in this order: the unit; a silent check after an
# installation; a silent repair with nothing to do; a silent installation on
# a machine already installed; a silent removal; a silent installation on a
# fresh machine (which is also the re-installation the next round needs); the
# companion's install and its repair with nothing to do, run as the same user
# after that installation. The figures are the medians of the rounds.
# Usage: bench/keytool_units_bench.sh [runs]   (after a linux build)
if [[ -z "${KEYTOOL_UNITS_PINNED:-}" ]]; then
  export KEYTOOL_UNITS_PINNED=none
  if command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
    KEYTOOL_UNITS_PINNED="cores 0,1 (taskset -c 0,1)" exec taskset -c 0,1 "$0" "$@"
  fi
fi
source "$(dirname "$0")/sandbox.sh"
runs=${1:-5}
homes=3
program=${ARDENTIX_PROGRAM:-$root/build/linux/ardentix}
companion=$(dirname "$program")/ardentix-user
keytool=$(readlink -f "$(command -v keytool)")
cacerts=/etc/ssl/certs/java/cacerts
[[ -f "$cacerts" ]] || cacerts=$(dirname "$(dirname "$keytool")")/lib/security/cacerts
start_service

tools_found=()
for tool in git composer php; do
  if command -v "$tool" >/dev/null; then
    ln -s "$(command -v "$tool")" "$box/tools/$tool"
    tools_found+=("$tool")
  fi
done
cp "$cacerts" "$box/unit-cacerts"

java="$box/C/Program Files/Java"
# A machine nothing was ever installed on: no CA files, no registry stand-in,
# no per-user settings, untouched trust stores.
fresh_machine() {
  rm -rf "${box:?}/C" "${box:?}/home"
  mkdir -p "$box/home" "$box/C/Users/user/AppData/Local"
  for i in $(seq "$homes"); do
    mkdir -p "$java/jdk$i/bin" "$java/jdk$i/lib/security"
    cp "$cacerts" "$java/jdk$i/lib/security/cacerts"
    ln -s "$keytool" "$java/jdk$i/bin/keytool.exe"
  done
}
run_in_box_out() {
  env -u DISPLAY -u WAYLAND_DISPLAY SystemDrive="$box/C" LOCALAPPDATA="$box/C/Users/user/AppData/Local" \
    HOME="$box/home" COMPOSER_HOME="$box/home/.composer" XDG_CONFIG_HOME="$box/home/.config" GIT_CONFIG_NOSYSTEM=1 \
    STANDIN_DIR="$box/standin" PATH="$root/tests/fixtures/bin:$box/tools" \
    KESTRUNE_WEB_HOST="127.0.0.1:$service_port" KESTRUNE_API_HOST="127.0.0.1:$service_port" \
    KESTRUNE_EXTRA_ROOTS="$box/pki/root.pem" "$@"
}
run_in_box() { run_in_box_out "$@" >/dev/null 2>&1; }
quiet() { "$@" >/dev/null 2>&1; }
now_ns() { date +%s%N; }
# Times one command into the named list; a non-zero exit is counted, not fatal.
declare -A times failed
timed() {
  local name=$1 t0 status=0
  shift
  t0=$(now_ns)
  "$@" || status=$?
  times[$name]+="$(($(now_ns) - t0)) "
  ((status == 0)) || failed[$name]=$((${failed[$name]:-0} + 1))
}
median_ns() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
range_s() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {printf "%.3f-%.3f", a[1]/1e9, a[NR]/1e9}'; }

fresh_machine
run_in_box "$program" --quiet || echo "the first installation ended with status $?"
for _ in $(seq "$runs"); do
  timed unit quiet "$keytool" -list -keystore "$box/unit-cacerts" -storepass changeit
  timed check run_in_box "$program" --check --quiet
  timed repair run_in_box "$program" --repair --quiet
  timed install_again run_in_box "$program" --quiet
  timed removal run_in_box "$program" --uninstall --quiet
  fresh_machine
  timed install_fresh run_in_box "$program" --quiet
  timed companion run_in_box "$companion" /install
  timed companion_repair run_in_box "$companion" /repair
done

# What a check finds after the last installation (untimed), so that a check
# that found nothing is seen for what it is.
log="$box/C/ProgramData/Kestrune/logs/ardentix.log"
lines_before=$(wc -l <"$log")
run_in_box "$program" --check --quiet || true
check_found=$(tail -n +"$((lines_before + 1))" "$log")
# And what the companion's repair with nothing to do says (its output).
companion_said=$(run_in_box_out "$companion" /repair 2>&1 | tail -n 3)
unit=$(median_ns "${times[unit]}")
echo "pinned: $KEYTOOL_UNITS_PINNED; $(nproc) of the machine's $(getconf _NPROCESSORS_ONLN) cores usable; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$homes Java runtimes (copies of $cacerts, $("$keytool" -J-version 2>&1 | head -1)); real tools: ${tools_found[*]:-none}"
echo "medians of $runs interleaved rounds (range in brackets):"
printf '  %-44s %8s %8s\n' "" seconds units
for row in "unit:keytool -list (the unit)" "check:check (--check --quiet) after an installation" \
  "repair:repair (--repair --quiet), nothing to do" \
  "install_again:installation (--quiet), already installed" "install_fresh:installation (--quiet), fresh machine" \
  "removal:removal (--uninstall --quiet)" "companion:companion (/install), nothing to do" \
  "companion_repair:companion (/repair), nothing to do"; do
  name=${row%%:*}
  m=$(median_ns "${times[$name]}")
  note=""
  [[ -n "${failed[$name]:-}" ]] && note=" (exit code not 0 in ${failed[$name]} of $runs)"
  printf '  %-44s %8.3f %8.2f  [%s s]%s\n' "${row#*:}" "$(awk -v m="$m" 'BEGIN {print m/1e9}')" \
    "$(awk -v m="$m" -v u="$unit" 'BEGIN {print m/u}')" "$(range_s "${times[$name]}")" "$note"
done
echo "the companion's repair, nothing to do, ends:"
echo "  ${companion_said//$'\n'/$'\n'  }"
echo "the last check's lines:"
echo "  ${check_found//$'\n'/$'\n'  }"
