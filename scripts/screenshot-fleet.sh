#!/usr/bin/env bash
# Makes docs/fleet.png: BrovikFleet with two machines on a virtual desktop
# (Xvfb, openbox), their states, last runs and a fault published with
# mosquitto_pub to a throwaway mosquitto once the fleet has subscribed
# (states and availability retained, as a machine sends them).
# Usage: scripts/screenshot-fleet.sh [output.png]   (after scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/fleet.png}
mkdir -p "$(dirname "$out")"

packages=(xvfb openbox imagemagick xdotool mosquitto mosquitto-clients)
source scripts/packages.sh
install_packages "${packages[@]}"

display=:96
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
runtime=$(mktemp -d)
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >"$runtime/mosquitto.conf"
/usr/sbin/mosquitto -c "$runtime/mosquitto.conf" >"$runtime/mosquitto.log" 2>&1 &
broker=$!
cleanup() {
    [ -n "${fleet:-}" ] && kill "$fleet" 2>/dev/null && wait "$fleet" 2>/dev/null || true
    kill "$broker" "${wm:-}" "$xvfb" 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT
export DISPLAY=$display XDG_RUNTIME_DIR=$runtime XDG_DATA_HOME=$runtime/data XDG_CONFIG_HOME=$runtime/config
unset QT_QPA_PLATFORM
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do grep -q "listen socket on port $port" "$runtime/mosquitto.log" 2>/dev/null && break; sleep 0.1; done

log=$runtime/fleet.log
./build/bin/BrovikFleet --port "$port" --db "$runtime/fleet.sqlite" 2>"$log" &
fleet=$!
for _ in $(seq 100); do grep -q "verbunden" "$log" && break; sleep 0.1; done
grep -q "verbunden" "$log" || { echo "BrovikFleet did not connect:" >&2; cat "$log" >&2; exit 1; }

pub() { mosquitto_pub -p "$port" -q 1 "$@"; }
now() { date -u -d "$1" +%Y-%m-%dT%H:%M:%S.000Z; }
# spuele-1 heats the main wash; its last run held 65 °C.
pub -r -t brovik/spuele-1/availability -m online
pub -r -t brovik/spuele-1/state -m "{\"machine_id\":\"spuele-1\",\"time\":\"$(now now)\",\"operation_mode\":\"heating\",\"program\":\"Normal 65°C\",\"program_running\":true,\"step\":15,\"step_count\":46,\"temperature_c\":61.4,\"setpoint_c\":65.0,\"fill_l\":4.5,\"outputs\":{\"heater\":true,\"circulation\":true},\"links\":{\"mcu\":true,\"relay\":true},\"fault\":{\"latched\":false,\"tips\":[]}}"
pub -t brovik/spuele-1/run -m "{\"machine_id\":\"spuele-1\",\"run_id\":412,\"seal\":\"5f0c\",\"program\":\"Normal 65°C\",\"program_version\":\"6e32f87e501e\",\"software_version\":\"Brovik 2.0\",\"start\":\"$(now '-150 min')\",\"end\":\"$(now '-58 min')\",\"start_step\":1,\"ending\":\"finished\",\"fault_tips\":[],\"a0\":0.961,\"a0_target\":60,\"hue\":1323.6,\"hue_target\":3600,\"hold_s\":148,\"hold_min_c\":64.15,\"hold_max_c\":65.42,\"setpoint_c\":65,\"hold_target_s\":120,\"verdict\":\"held\",\"water_l\":21.127,\"heater_s\":4362,\"energy_wh\":2423.3}"
# spuele-2 stopped by a fault in its filling; its last run did not reach 65 °C.
pub -r -t brovik/spuele-2/availability -m online
pub -t brovik/spuele-2/run -m "{\"machine_id\":\"spuele-2\",\"run_id\":87,\"seal\":\"9a1e\",\"program\":\"Normal 65°C\",\"program_version\":\"6e32f87e501e\",\"software_version\":\"Brovik 2.0\",\"start\":\"$(now '-3 hours')\",\"end\":\"$(now '-40 min')\",\"start_step\":1,\"ending\":\"fault\",\"fault_tips\":[\"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?\"],\"a0\":0.21,\"a0_target\":60,\"hue\":402.5,\"hue_target\":3600,\"hold_s\":0,\"hold_min_c\":null,\"hold_max_c\":null,\"setpoint_c\":65,\"hold_target_s\":120,\"verdict\":\"not-reached\",\"water_l\":9.4,\"heater_s\":1210,\"energy_wh\":672.2}"
pub -t brovik/spuele-2/fault -m "{\"machine_id\":\"spuele-2\",\"time\":\"$(now '-40 min')\",\"event\":\"latched\",\"tips\":[\"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?\"]}"
pub -r -t brovik/spuele-2/state -m "{\"machine_id\":\"spuele-2\",\"time\":\"$(now now)\",\"operation_mode\":\"fault\",\"program\":null,\"program_running\":false,\"step\":0,\"step_count\":46,\"temperature_c\":38.2,\"setpoint_c\":null,\"fill_l\":1.2,\"outputs\":{},\"links\":{\"mcu\":true,\"relay\":true},\"fault\":{\"latched\":true,\"tips\":[\"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?\"]}}"

window=$(xdotool search --sync --name '^Brovik Flotte$' | head -n 1)
xdotool windowsize "$window" 1240 190 windowmove "$window" 20 20
# The pointer off the window.
xdotool mousemove 1 799
sleep 2
if grep -q "verworfen" "$log"; then
    echo "BrovikFleet dropped a message:" >&2
    grep "verworfen" "$log" >&2
    exit 1
fi
import -window root -crop 1280x250+0+0 "$out"
echo "Wrote $out"
