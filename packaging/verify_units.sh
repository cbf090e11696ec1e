#!/bin/sh
# Checks the service units with systemd-analyze verify, as CTest's
# SystemdUnitsVerify: the units are copied into a temporary directory with
# the installed programs' paths replaced by the build's, and any complaint
# (even one that systemd only warns about) fails the check.
#   verify_units.sh PACKAGING_DIR RUNNOCH_MQTT_BIN RUNNOCH_WEB_BIN RUNNOCH_OPCUA_BIN RUNNOCH_HISTORIAN_BIN
# Exit 77 (skipped) when systemd-analyze is missing.
set -eu
src="$1"
mqtt="$2"
web="$3"
opcua="$4"
historian="$5"
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is missing (Debian package systemd): the unit files are not checked"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for unit in "$src"/*.service; do
    sed -e "s#/usr/lib/runnoch/runnoch-instance#$src/runnoch-instance#" \
        -e "s#/usr/bin/runnoch-mqtt#$mqtt#" -e "s#/usr/bin/runnoch-web#$web#" \
        -e "s#/usr/bin/runnoch-opcua#$opcua#" -e "s#/usr/bin/runnoch-historian#$historian#" \
        "$unit" >"$dir/$(basename "$unit")"
done
# Man pages are checked in the package test, where they are installed.
out=$(cd "$dir" && systemd-analyze verify --man=no ./*.service 2>&1) || {
    echo "$out"
    exit 1
}
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
echo "units verified: $(cd "$dir" && echo *.service)"
