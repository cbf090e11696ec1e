#!/bin/sh
# Installs the Debian packages the project needs, when any is missing.
set -e
PKGS="build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev"
missing=""
for p in $PKGS; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q $missing
fi
