#!/usr/bin/env bash
# Builds the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ and runs them. Arguments go to ctest (e.g. -R server_).
# Expects the packages of scripts/setup.sh (Debian's g++ brings the
# sanitizers' run-time libraries).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DBROVIK_SANITIZE=ON -DBROVIK_PROCESS_TESTS=OFF -DBROVIK_BUILD_BENCH=OFF \
    -DBROVIK_WERROR="${BROVIK_WERROR:-OFF}" >/dev/null
cmake --build build-asan --target brovik_tests
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$(nproc)" "$@"
