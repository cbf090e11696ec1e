#!/bin/sh
# The package stage of the test command: builds the Debian package, installs
# it, checks that every program the README names is there with its man page
# and that the units pass systemd-analyze, runs the installed Runnoch on an
# example application as the service does (its own data directory,
# unattended, then ended), runnoch-web and runnoch-mqtt beside it as their
# units start them, and the installed Glimmerk on the example's command
# file, removes the package and checks that none of its files remain. Needs root (dpkg); skipped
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
extra_pids=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    for p in $extra_pids; do kill "$p" 2>/dev/null || true; done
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
# Every program the README tells a user about, each with its man page.
programs="Runnoch runnoch-cli runnoch-mqtt runnoch-web runnoch-diagram runnoch-modbus-sim runnoch-historian runnoch-vfsm runnoch-opcua Glimmerk"
grep -q '^RUNNOCH_BUILD_LAB:BOOL=OFF' build/CMakeCache.txt || programs="$programs Tessvane"
for program in $programs; do
    grep -qx "/usr/bin/$program" "$work/files" || fail "dpkg -L lists no /usr/bin/$program"
    grep -qx "/usr/share/man/man1/$program.1.gz" "$work/files" || fail "no man page for $program"
    [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is not installed"
    zcat "/usr/share/man/man1/$program.1.gz" | grep -q '^\.TH' || fail "man page of $program"
done
units="runnoch@.service runnoch-mqtt@.service runnoch-web@.service runnoch-opcua@.service runnoch-historian@.service"
for unit in $units; do
    grep -qx "/lib/systemd/system/$unit" "$work/files" || fail "no unit $unit"
done
[ -f /usr/share/runnoch/Spec/Conf/glimmerk.str ] || fail "no monitor type files"
/usr/bin/runnoch-vfsm text /usr/share/doc/runnoch/examples/conveyor/Belt | grep -q "^type Belt" || fail "runnoch-vfsm text"
getent passwd runnoch >/dev/null || fail "no runnoch user"
if command -v systemd-analyze >/dev/null 2>&1; then
    (cd /lib/systemd/system && systemd-analyze verify $units) || fail "installed units"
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

# runnoch-web and runnoch-mqtt beside the instance, started as their units
# start them: the unit's EnvironmentFile read, its ExecStart run as the
# runnoch user with the options split at blanks.
free_port() { echo $((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000)); }
start_unit() { # UNIT INSTANCE OUTPUT
    unit_file="/lib/systemd/system/$1@.service"
    env_file=$(sed -n 's/^EnvironmentFile=//p' "$unit_file" | sed "s#^/etc/runnoch#$work/etc#; s#%i#$2#g")
    command=$(sed -n 's/^ExecStart=//p' "$unit_file" | sed "s#%i#$2#g")
    [ -n "$env_file" ] && [ -n "$command" ] || fail "$1: no EnvironmentFile or ExecStart"
    # systemd takes each line's value up to its end, blanks included.
    (while IFS= read -r line; do
        case "$line" in [A-Za-z_]*=*) export "${line%%=*}=${line#*=}" ;; esac
    done <"$env_file"
    exec setpriv --reuid=runnoch --regid=runnoch --init-groups sh -c "exec $command") \
        </dev/null >"$3" 2>&1 &
    extra_pids="$extra_pids $!"
    last_pid=$!
}
wait_for() { # FILE TEXT WHAT
    tries=0
    until grep -q "$2" "$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 150 ] || { cat "$1"; fail "$3"; }
        sleep 0.1
    done
}
echo "== Package: runnoch-web and runnoch-mqtt as units beside the instance"
web_port=$(free_port)
echo "RUNNOCH_WEB_OPTIONS=--port $port --listen 127.0.0.1:$web_port --types $work/data/app" \
    >"$work/etc/conveyor/web.conf"
start_unit runnoch-web conveyor "$work/web.txt"
web_pid=$last_pid
tries=0
until /usr/bin/python3 -c "import sys, urllib.request
sys.stdout.write(urllib.request.urlopen('http://127.0.0.1:$web_port/api/objects', timeout=2).read().decode())" \
    >"$work/objects.json" 2>/dev/null && grep -q Motor "$work/objects.json"; do
    tries=$((tries + 1))
    [ $tries -lt 150 ] && kill -0 "$web_pid" 2>/dev/null || { cat "$work/web.txt"; fail "runnoch-web does not serve the instance's objects"; }
    sleep 0.1
done
broker_port=$(free_port)
mosquitto -p "$broker_port" >"$work/broker.txt" 2>&1 &
broker_pid=$!
extra_pids="$extra_pids $broker_pid"
echo "RUNNOCH_MQTT_OPTIONS=--port $port --broker 127.0.0.1:$broker_port --prefix plant/conveyor" \
    >"$work/etc/conveyor/mqtt.conf"
start_unit runnoch-mqtt conveyor "$work/mqtt.txt"
mqtt_pid=$last_pid
wait_for "$work/mqtt.txt" "connected to the broker" "runnoch-mqtt does not reach the broker"
wait_for "$work/mqtt.txt" "bridging the run-time" "runnoch-mqtt does not bridge the instance"
for p in $web_pid $mqtt_pid; do
    kill -TERM "$p"
    wait "$p" || fail "exit code $? after SIGTERM (runnoch-web or runnoch-mqtt)"
done
kill "$broker_pid" 2>/dev/null || true
wait "$broker_pid" 2>/dev/null || true
extra_pids=""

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
