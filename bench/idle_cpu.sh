#!/usr/bin/env bash
# CPU time of the three programs over an idle minute, against a bare Qt
# window measured in the same run. The server starts both simulation
# clients; the measurement begins once all are up and settled.
# Usage: bench/idle_cpu.sh [seconds]   (after scripts/setup.sh; uses the
# desktop in DISPLAY if there is one, else Qt's offscreen platform)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/bin
[ -x "$bin/BrovikServer" ] && [ -x build/bench/bare_window ] || {
    echo "build first: scripts/setup.sh" >&2
    exit 2
}
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=$runtime
log=$(mktemp)
cleanup() {
    kill "${server:-}" "${bare:-}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$runtime" "$log"
}
trap cleanup EXIT

"$bin/BrovikServer" 2>"$log" &
server=$!
build/bench/bare_window 2>/dev/null &
bare=$!
for _ in $(seq 200); do grep -q 'brovik.server: status: Bereit' "$log" && break; sleep 0.1; done
sleep 5 # the clients hide in the tray on their third tick
tarvo=$(pgrep -n -x TarvoSim)
quint=$(pgrep -n -x QuintSim)

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
declare -A before
for name in server tarvo quint bare; do before[$name]=$(ticks "${!name}"); done
lines_before=$(wc -l <"$log")
sleep "$seconds"
hz=$(getconf CLK_TCK)
printf '%-14s %10s %12s\n' program "cpu ms" "% of a core"
total=0
for name in server tarvo quint bare; do
    used=$(( $(ticks "${!name}") - ${before[$name]} ))
    ms=$(( used * 1000 / hz ))
    [ "$name" = bare ] || total=$(( total + ms ))
    printf '%-14s %10d %12s\n' "$name" "$ms" "$(awk -v ms="$ms" -v s="$seconds" 'BEGIN { printf "%.2f", ms / (s * 10) }')"
done
printf '%-14s %10d %12s\n' "three together" "$total" "$(awk -v ms="$total" -v s="$seconds" 'BEGIN { printf "%.2f", ms / (s * 10) }')"
echo "console lines written meanwhile: $(( $(wc -l <"$log") - lines_before ))"
