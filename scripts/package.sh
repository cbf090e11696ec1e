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
# The libraries the installed programs need, by dpkg-shlibdeps on the
# programs alone (packaging/cpack_depends.cmake hands them to cpack).
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install build >/dev/null
programs=$(find "$stage" -name node_modules -prune -o -type f -perm -u+x -print |
           xargs file | sed -n 's/^\([^:]*\):.*ELF.*/\1/p')
[ -n "$programs" ] || { echo "package.sh: no programs were installed" >&2; exit 1; }
mkdir -p "$stage/debian"
printf 'Source: runnoch\n\nPackage: runnoch\nArchitecture: amd64\n' >"$stage/debian/control"
# shellcheck disable=SC2086 # one argument per program
(cd "$stage" && dpkg-shlibdeps -O $programs 2>"$stage/shlibdeps.err") |
    sed -n 's/^shlibs:Depends=//p' >build/packaging/shlibs.depends
[ -s build/packaging/shlibs.depends ] ||
    { cat "$stage/shlibdeps.err" >&2; echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }
(cd build && cpack -G DEB >/dev/null)
ls build/runnoch_*_amd64.deb
