#!/usr/bin/env bash
# Makes docs/console.png: the console with both simulation clients, a wash
# program running, on a virtual desktop (Xvfb, openbox, trayer); or, with
# --verlauf, docs/verlauf.png: the window "Verlauf" on the record of a
# healthy simulated run (BrovikSim --record); with --verlauf --hover,
# docs/verlauf-hover.png: the same with the mouse over the main wash's
# heating, its read-out shown.
# Usage: scripts/screenshot.sh [--verlauf [--hover]] [output.png]   (after scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
verlauf= hover=
if [ "${1:-}" = --verlauf ]; then
    verlauf=1
    shift
    if [ "${1:-}" = --hover ]; then
        hover=1
        shift
    fi
fi
out=${1:-docs/console.png}
[ -z "$verlauf" ] || out=${1:-docs/verlauf.png}
[ -z "$hover" ] || out=${1:-docs/verlauf-hover.png}
mkdir -p "$(dirname "$out")"

packages=(xvfb openbox trayer imagemagick xdotool)
source scripts/packages.sh
install_packages "${packages[@]}"

display=:97
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
runtime=$(mktemp -d)
log=$(mktemp)
cleanup() {
    [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
    kill "${tray:-}" "${wm:-}" "$xvfb" 2>/dev/null || true
    rm -rf "$runtime" "$log"
}
trap cleanup EXIT
# The run the picture shows is not added to the user's run record.
export DISPLAY=$display XDG_RUNTIME_DIR=$runtime XDG_DATA_HOME=$runtime/data
unset QT_QPA_PLATFORM
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
trayer --edge bottom --align right --widthtype request --height 24 --transparent false \
    >/dev/null 2>&1 &
tray=$!
sleep 1

if [ -n "$verlauf" ]; then
    ./build/bin/BrovikSim --record "$runtime/runs.sqlite" >/dev/null
    # The pointer off the window, which shows where it stands.
    xdotool mousemove 1 799
    ./build/bin/BrovikServer --record-view "$runtime/runs.sqlite" 2>"$log" &
    server=$!
    window=$(xdotool search --sync --name '^Verlauf' | head -n 1)
    xdotool windowsize "$window" 1100 730 windowmove "$window" 90 20
    sleep 2
    if [ -n "$hover" ]; then
        # Over the chart at about 38 minutes (the main wash heating to 65 °C).
        xdotool mousemove --window "$window" 440 250 sleep 0.2 mousemove --window "$window" 445 250
        sleep 1
    fi
    import -window root -crop 1280x800+0+0 "$out"
    echo "Wrote $out"
    exit 0
fi

./build/bin/BrovikServer 2>"$log" &
server=$!
for _ in $(seq 100); do grep -q 'brovik.server: status: Bereit' "$log" && break; sleep 0.1; done
window=$(xdotool search --sync --name '^Brovik Server v2$' | head -n 1)
# "Start" sits at (17, 412) to (92, 437) in the window's client area.
xdotool mousemove --window "$window" 50 424 sleep 0.3 click 1
for _ in $(seq 50); do grep -q "tip: Programm gestartet" "$log" && break; sleep 0.1; done
grep -q "tip: Programm gestartet" "$log" || echo "The program did not start: the click missed \"Start\"." >&2
sleep 12 # into the cleaning phase's fill
import -window root "$out"
echo "Wrote $out"
