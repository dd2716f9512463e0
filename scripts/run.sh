#!/usr/bin/env bash
# Sets everything up, builds, and starts the server, which starts both
# simulation clients itself. Closing the server window ends all three.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No desktop found: running without windows (Qt offscreen platform); stop with Ctrl+C."
    export QT_QPA_PLATFORM=offscreen
fi
exec ./build/bin/BrovikServer
