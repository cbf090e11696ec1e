#!/bin/sh
# The package stage of the test command: builds the Debian package, installs
# it, runs the installed Runnoch on an example application as the service
# does (its own data directory, unattended, then ended) and the installed
# Glimmerk on the example's command file, removes the package
# and checks that none of its files remain. Needs root (dpkg); skipped
# otherwise. Refuses to touch a runnoch package that is already installed.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
    echo "Package stage skipped: installing a package needs root."
    exit 0
fi
installed() { dpkg-query -W -f='${Status}' runnoch 2>/dev/null | grep -q 'ok installed'; }
if installed; then
    echo "Package stage: a runnoch package is already installed; remove it first." >&2
    exit 1
fi
scripts/package.sh
deb=$(ls "$PWD"/build/runnoch_*_amd64.deb)
version=$(dpkg-deb -f "$deb" Version)
work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
    dpkg -s runnoch >/dev/null 2>&1 && dpkg -P runnoch >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() {
    echo "Package stage FAILED: $*" >&2
    exit 1
}

echo "== Package: install $(basename "$deb")"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
    { apt-get update -q >/dev/null && apt-get install -y -q "$deb" >"$work/apt.log" 2>&1; } ||
    { cat "$work/apt.log"; fail "apt-get install"; }
dpkg -L runnoch >"$work/files"

/usr/bin/Runnoch --version | grep -qx "Runnoch $version" || fail "Runnoch --version"
/usr/bin/runnoch-opcua --version | grep -q "^runnoch-opcua " || fail "runnoch-opcua --version"
for page in Runnoch runnoch-cli runnoch-mqtt Glimmerk runnoch-vfsm; do
    [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no man page for $page"
done
[ -f /usr/share/runnoch/Spec/Conf/glimmerk.str ] || fail "no monitor type files"
/usr/bin/runnoch-vfsm text /usr/share/doc/runnoch/examples/conveyor/Belt | grep -q "^type Belt" || fail "runnoch-vfsm text"
getent passwd runnoch >/dev/null || fail "no runnoch user"
if command -v systemd-analyze >/dev/null 2>&1; then
    systemd-analyze verify --man=no /lib/systemd/system/runnoch@.service \
        /lib/systemd/system/runnoch-mqtt@.service /lib/systemd/system/runnoch-opcua@.service ||
        fail "installed units"
fi

echo "== Package: the conveyor example as an instance, unattended, as the runnoch user"
mkdir -p "$work/etc/conveyor" "$work/data"
cp /usr/share/doc/runnoch/examples/conveyor/* "$work/etc/conveyor/"
chmod -R a+rX "$work"
chown runnoch:runnoch "$work/data"
port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000))
(cd "$work/data" && exec setpriv --reuid=runnoch --regid=runnoch --init-groups \
    env RUNNOCH_ETC="$work/etc" STATE_DIRECTORY="$work/data" RUNNOCH_CONFIG=conveyor.tqd \
    RUNNOCH_PORT="$port" /usr/lib/runnoch/runnoch-instance conveyor \
    </dev/null >"$work/out.txt" 2>&1) &
pid=$!
tries=0
until grep -q "TimeBaseTick thread created" "$work/out.txt" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] && kill -0 "$pid" 2>/dev/null || { cat "$work/out.txt"; fail "the example did not start"; }
    sleep 0.1
done
/usr/bin/runnoch-cli --port "$port" ls >"$work/ls.txt" || fail "runnoch-cli ls"
grep -q "Motor" "$work/ls.txt" || { cat "$work/ls.txt"; fail "the example's objects"; }
# The installed monitor, with its type files from /usr/share/runnoch, plays
# the example's command file (from a directory without Spec/Conf).
(cd "$work" && /usr/bin/Glimmerk --run "$work/data/app/start_stop.tqc" --port "$port") \
    >"$work/glimmerk.txt" 2>&1 || { cat "$work/glimmerk.txt"; fail "the installed Glimmerk"; }
kill -TERM "$pid"
wait "$pid" || fail "exit code $? after SIGTERM"
pid=""
grep -q "Application () created with" "$work/out.txt" || fail "no start report"
[ -s "$work/data/SULOG.TXT" ] || fail "no SULOG.TXT in the data directory"
[ -d "$work/data/app" ] || fail "no working copy of the application"

echo "== Package: remove"
dpkg -r runnoch >/dev/null
left=""
while IFS= read -r path; do
    [ -e "$path" ] || continue
    case "$path" in
        *runnoch* | *Runnoch* | *Glimmerk* | *Tessvane*) left="$left $path" ;;
        *) [ -d "$path" ] || left="$left $path" ;;
    esac
done <"$work/files"
[ -z "$left" ] || fail "left behind:$left"
# The maintainer scripts keep the package known to dpkg until it is purged.
dpkg -P runnoch >/dev/null
echo "Package stage passed ($(wc -l <"$work/files") paths installed and removed)."
