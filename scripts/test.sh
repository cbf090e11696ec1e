#!/bin/sh
# Installs what is missing, builds and runs every test: the whole suite, the
# package stage, then the sanitizer stage.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300)
# The Debian package: built, installed, run, removed (needs root).
scripts/package_test.sh
scripts/sanitize.sh
