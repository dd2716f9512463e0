#!/usr/bin/env bash
# Installs what is missing (Debian 12 packages), configures and builds.
# Used by run.sh and test.sh; the build goes to ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

# qt6-serialport-dev by its real name: the virtual libqt6serialport6-dev
# never shows as installed, so it would run apt-get on every call.
# dpkg-dev and file: cpack's Debian package (dpkg-shlibdeps); lintian: the
# package test's check of it. sqlite3 and poppler-utils: the record's tests
# edit a stored run with the one and read the HACCP report with the other.
# The run record: Qt's SQLite driver (its chart is drawn with Qt Gui alone).
# MQTT: libmosquitto-dev for the server's client and the fleet's, the
# mosquitto broker for the tests that start one of their own (and its
# clients, mosquitto_sub, with which they watch it); the fleet's
# PostgreSQL record: Qt's driver, and a throwaway cluster in its tests.
packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    libqt6sql6-sqlite
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core fonts-comic-neue
    dpkg-dev file lintian
    sqlite3 poppler-utils
    libmosquitto-dev mosquitto mosquitto-clients libqt6sql6-psql postgresql
)
source scripts/packages.sh
install_packages "${packages[@]}"

# BROVIK_WERROR=ON (the test command): a warning fails the build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBROVIK_WERROR="${BROVIK_WERROR:-OFF}"
cmake --build build
