#!/bin/sh
# Installs the Debian packages the project needs, when any is missing.
set -e
# clang and its runtime libraries build the fuzz harnesses (-DRUNNOCH_FUZZ=ON).
PKGS="build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev libmosquitto-dev mosquitto qt6-base-dev clang libclang-rt-14-dev"
# Modbus TCP units (io/) and the independent Modbus server of their tests.
# socat: pseudo-terminal pairs that stand in for RS-485 lines in the Modbus RTU tests.
PKGS="$PKGS libmodbus-dev python3-pymodbus socat"
# Running as a service and the Debian package: libsystemd (readiness,
# watchdog), systemd (systemd-analyze verify), help2man (man pages), dpkg-dev
# (dpkg-shlibdeps for the package's dependencies).
PKGS="$PKGS libsystemd-dev systemd help2man dpkg-dev"
# runnoch-diagram and runnoch-web (Graphviz, HTTP, JSON) and their browser tests.
PKGS="$PKGS libgraphviz-dev libcpp-httplib-dev nlohmann-json3-dev chromium chromium-driver python3-selenium"
PKGS="$PKGS curl"  # the tutorial's test
# runnoch-historian: SQLite, and PostgreSQL (libpq, and the server its tests start).
PKGS="$PKGS libsqlite3-dev libpq-dev postgresql-15"
# ccache: the build and the sanitizer trees compile through it, so a second
# run of the test command rebuilds only what changed.
PKGS="$PKGS ccache"
missing=""
for p in $PKGS; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
# runnoch-opcua runs on Node.js; a machine that has Node.js from elsewhere
# (with its own npm) keeps it.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q $missing
fi
# The npm packages of runnoch-opcua, pinned by opcua/package-lock.json.
"$(dirname "$0")/npm_deps.sh"
