#!/bin/sh
# Installs what is missing, builds and runs every test: the whole suite, then
# the sanitizer stage.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300)
scripts/sanitize.sh
