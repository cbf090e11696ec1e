#!/bin/sh
# runnoch-web under load: 50 event streams while 500 data objects change 10
# times a second each (web_load_tool), then the page's load time with 10,000
# objects in a real browser (web_page_load.py). Starts its own Runnoch and
# runnoch-web on free ports in a temporary directory.
#
#   bench/web_bench.sh [BUILD_DIR]        (default: build)
set -e
build=${1:-build}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/runnoch-web-bench-XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A configuration of N data objects PREFIX0.. of Format string.
config() {
    {
        echo "H TARVENHOLT"
        i=0
        while [ "$i" -lt "$1" ]; do
            printf 'DAT 10 %d %s%d\n  Format = string\n  Unit = -\n' "$i" "$2" "$i"
            i=$((i + 1))
        done
        echo "END"
    } > "$3"
}

# Starts Runnoch on configuration $1 and runnoch-web; sets rtdb_port,
# web_port and web_pid.
start() {
    rtdb_port=$(free_port)
    web_port=$(free_port)
    # Runnoch reads its prompts and, at the end, "q" from a pipe kept open.
    rm -f "$work/input"
    mkfifo "$work/input"
    (cd "$work" && exec "$source_dir/$build/runtime/Runnoch" "$1" < "$work/input" > "$1.log" 2>&1) &
    runtime_pid=$!
    pids="$pids $runtime_pid"
    exec 3> "$work/input"
    printf '\n%s\n\n' "$rtdb_port" >&3
    for _ in $(seq 50); do grep -q "RTDB Server (port $rtdb_port) started" "$1.log" 2>/dev/null && break; sleep 0.2; done
    "$source_dir/$build/web/runnoch-web" --port "$rtdb_port" --listen "127.0.0.1:$web_port" > "$1.web.log" 2>&1 &
    web_pid=$!
    pids="$pids $web_pid"
    for _ in $(seq 300); do
        curl -s "http://127.0.0.1:$web_port/api/objects" 2>/dev/null | grep -q '"connected":true' && break
        sleep 0.2
    done
}

stop() {
    kill "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
    printf 'q\n' >&3
    exec 3>&-
    wait "$runtime_pid" 2>/dev/null || true
}

echo "== 50 event streams, 500 objects changing 10 times a second"
config 500 Bench "$work/streams.tqd"
start "$work/streams.tqd"
"$source_dir/$build/bench/web_load_tool" --port "$rtdb_port" --web-port "$web_port" --web-pid "$web_pid" \
    --streams 50 --objects 500 --rate 10 --seconds 10 --writers 4
stop "$work/streams.tqd"

echo "== page load with 10,000 objects"
config 10000 Obj "$work/page.tqd"
start "$work/page.tqd"
/usr/bin/python3 "$source_dir/bench/web_page_load.py" "http://127.0.0.1:$web_port/"
stop "$work/page.tqd"
