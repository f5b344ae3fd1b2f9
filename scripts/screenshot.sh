#!/usr/bin/env bash
# Takes a screenshot of the program's GTK window under Xvfb and checks the
# window's title and content size. Writes build/screenshots/window.png.
# Usage: scripts/screenshot.sh [program]   (default build/linux/ardentix)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/linux/ardentix}
out=build/screenshots
mkdir -p "$out"

# Xvfb picks a free display and writes its number once it accepts clients.
app=
rm -f "$out/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
display=:$(tr -d '[:space:]' <"$out/display")

DISPLAY=$display "$program" >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
window=$(DISPLAY=$display timeout 20 xdotool search --sync --name '^Kestrune$' | head -1)
# Give the engine time to fetch the page, its fonts and its images.
sleep "${SCREENSHOT_DELAY:-4}"
DISPLAY=$display xwininfo -id "$window" | grep -E 'Width|Height|Absolute'
echo "title: $(DISPLAY=$display xdotool getwindowname "$window")"
DISPLAY=$display import -window "$window" "$out/window.png"
DISPLAY=$display import -window root "$out/screen.png"
echo "wrote $out/window.png and $out/screen.png"
