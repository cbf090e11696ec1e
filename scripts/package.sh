#!/bin/sh
# Builds the Debian package build/runnoch_VERSION_amd64.deb: the programs, the
# man pages and CPack's DEB generator over the install rules of packaging/.
# Configures build/ when it is not configured yet; builds only what the
# package holds.
set -e
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="Runnoch runnoch-cli runnoch-mqtt runnoch-web runnoch-diagram runnoch-modbus-sim runnoch-historian runnoch-vfsm Glimmerk runnoch_man_pages"
grep -q '^RUNNOCH_BUILD_LAB:BOOL=OFF' build/CMakeCache.txt || targets="$targets Tessvane"
cmake --build build -j"$(nproc)" --target $targets
rm -f build/runnoch_*_amd64.deb
(cd build && cpack -G DEB >/dev/null)
ls build/runnoch_*_amd64.deb
