#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
# Every build of the test command treats a warning as an error (GCC and,
# in the fuzz build, Clang).
export BROVIK_WERROR=ON
./scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The unit tests again in a tree of their own under the address and
# undefined behaviour sanitizers (build-asan/): a read past an end, a leak or
# undefined behaviour fails the test that meets it. The process-level tests
# run once, above.
./scripts/sanitize.sh
# Each fuzz target briefly (its own clang build in build-fuzz/).
./scripts/fuzz.sh 5
