#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined behaviour
# sanitizers) into ./build-fuzz and runs each for a given time on a copy of
# its seed corpus, one after the other.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 5); TARGETs by name (default all four):
# fuzz_link_protocol fuzz_server_links fuzz_relay_client fuzz_sensor_client.
# Extra libFuzzer flags go in FUZZ_FLAGS (for example FUZZ_FLAGS="-runs=10000000").
# Reports executions and findings per target; exits non-zero on a finding,
# naming the file that holds the input. Work files: build-fuzz/runs/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
shift || true
all=(fuzz_link_protocol fuzz_server_links fuzz_relay_client fuzz_sensor_client)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

packages=(cmake ninja-build clang libclang-rt-14-dev qt6-base-dev qt6-serialport-dev libgl-dev)
source scripts/packages.sh
install_packages "${packages[@]}"

# Only the fuzz targets and the core libraries they link are built.
# BROVIK_WERROR=ON (the test command): a warning of clang's fails the build.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBROVIK_FUZZ=ON -DBROVIK_BUILD_TESTS=OFF -DBROVIK_BUILD_BENCH=OFF \
    -DBROVIK_WERROR="${BROVIK_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz --target "${targets[@]}" --parallel "$(nproc)"

findings=0
for target in "${targets[@]}"; do
    work=build-fuzz/runs/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp fuzz/corpus/"$target"/* "$work/corpus/"
    start=$(date +%s)
    status=0
    # One process; -max_total_time bounds it, FUZZ_FLAGS may add -runs.
    # shellcheck disable=SC2086
    build-fuzz/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 \
        -dict=fuzz/protocol.dict -artifact_prefix="$work/findings/" ${FUZZ_FLAGS:-} \
        "$work/corpus" >"$work/log" 2>&1 || status=$?
    wall=$(($(date +%s) - start))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
    finding=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$work/log" | tail -1)
    if [ "$status" -eq 0 ] && [ -z "$finding" ]; then
        echo "$target: ${runs:-?} executions in ${wall} s (${rate:-?}/s), no finding"
    else
        findings=$((findings + 1))
        echo "$target: FINDING after ${runs:-?} executions in ${wall} s (exit $status): ${finding:-see $work/log}"
        grep -E "^(==[0-9]+==ERROR|SUMMARY|.*check failed|.*runtime error)" "$work/log" | head -5 || true
    fi
done
echo "fuzz: $((${#targets[@]} - findings)) passed, $findings failed"
exit $((findings > 0))
