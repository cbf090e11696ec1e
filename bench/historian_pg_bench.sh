#!/bin/sh
# runnoch-historian's PostgreSQL sender: rows per second with COPY, into a
# private server (initdb into a temporary directory, on a free port of
# 127.0.0.1, run as "nobody" when started by root, stopped and removed at
# the end). 200 attributes x 10 changes/s for SECONDS (60): the whole load
# sent as fast as it goes, then the same load paced in real time.
#   bench/historian_pg_bench.sh [SECONDS] [SERIES] [PER_SECOND]
# Run from the source tree after building historian_store_tool. Figures are
# indicative on a shared machine.
set -eu
seconds="${1:-60}"
series="${2:-200}"
per_second="${3:-10}"
src=$(cd "$(dirname "$0")/.." && pwd)
tool="$src/build/bench/historian_store_tool"
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    echo "historian_pg_bench: the PostgreSQL server is not installed (scripts/deps.sh installs it)" >&2
    exit 1
fi
dir=$(mktemp -d)
as_server() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    else
        "$@"
    fi
}
started=0
cleanup() {
    if [ "$started" = 1 ]; then
        as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
[ "$(id -u)" = 0 ] && chown 65534:65534 "$dir"
as_server "$bin/initdb" -D "$dir/data" -U runnoch --auth=trust -E UTF8 --no-sync \
    --no-instructions >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# fsync stays on: the figure is the one a site's server gives.
as_server "$bin/pg_ctl" -D "$dir/data" -o "-p $port -k $dir -c listen_addresses=127.0.0.1" \
    -l "$dir/server.log" -w -t 60 start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
started=1
mkdir "$dir/work"
echo "PostgreSQL $("$bin/postgres" --version | awk '{print $3}') on port $port; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$tool" pg "$dir/work" "host=127.0.0.1 port=$port user=runnoch dbname=postgres connect_timeout=5" \
    "$series" "$seconds" "$per_second"
echo "rows on the server: $(as_server "$bin/psql" -X -A -t -q -h 127.0.0.1 -p "$port" -U runnoch -d postgres \
    -c 'SELECT source, count(*) FROM runnoch_history GROUP BY source ORDER BY source' | tr '\n' ' ')"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
