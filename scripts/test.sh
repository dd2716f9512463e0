#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
# Each fuzz target briefly (its own clang build in build-fuzz/).
./scripts/fuzz.sh 5
