#!/bin/sh
# Set requests per second of a Runnoch with its audit trail on and of one with
# it off (_AuditFileSizePar = -1), on 1 and on 50 sessions. The two run-times
# run side by side and the measurements alternate (off, on, off, on, ...), so
# that both see the same load of a shared machine.
#
#   bench/audit_set_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -eu
build=${1:-build}
seconds=${2:-3}
rounds=${3:-3}
runnoch=$(cd "$build/runtime" && pwd)/Runnoch
tool=$(cd "$build/bench" && pwd)/rtdb_load_tool
work=$(mktemp -d)
trap 'kill $pid_on $pid_off 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT INT TERM

objects='DAT 1 = D1
  Format = int
  Unit = -
'
mkdir "$work/on" "$work/off"
printf 'H TARVENHOLT\n%sEND\n' "$objects" > "$work/on/app.tqd"
printf 'H TARVENHOLT\n%sPAR 1 = _AuditFileSizePar\n  Cat = PP\n  Unit = -\n  InitValue = -1\n  Format = int\nEND\n' \
    "$objects" > "$work/off/app.tqd"

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
start() { # dir port
    # The prompts: keep the configuration, the port, no password. At the end
    # of its input Runnoch runs on until it is signalled.
    printf '\n%s\n\n' "$2" | (cd "$1" && exec "$runnoch" "$1/app.tqd" >"$1/out.txt" 2>&1) &
}
port_on=$(free_port); port_off=$(free_port)
XDG_RUNTIME_DIR=$work/on start "$work/on" "$port_on"; pid_on=$!
XDG_RUNTIME_DIR=$work/off start "$work/off" "$port_off"; pid_off=$!
for d in on off; do
    for i in $(seq 50); do grep -q 'started' "$work/$d/out.txt" 2>/dev/null && break; sleep 0.1; done
done

rate() { # port sessions
    "$tool" --mode server --port "$1" --sessions "$2" --seconds "$seconds" --op set --name D1 \
        --attribute 17 --value 5 | sed -n 's/.* \([0-9]*\) requests per second.*/\1/p'
}
for sessions in 1 50; do
    sum_off=0; sum_on=0
    for r in $(seq "$rounds"); do
        off=$(rate "$port_off" "$sessions"); on=$(rate "$port_on" "$sessions")
        echo "sessions $sessions round $r: audit off $off/s, audit on $on/s"
        sum_off=$((sum_off + off)); sum_on=$((sum_on + on))
    done
    # Over all rounds: single rounds swing by more than the audit's cost.
    echo "sessions $sessions: audit on / off = $(awk -v a="$sum_on" -v b="$sum_off" 'BEGIN { printf "%.3f", a / b }')"
done
sleep 1
echo "audit lines written: $(cat "$work/on/AUDIT.OLD.TXT" "$work/on/AUDIT.TXT" 2>/dev/null | wc -l)," \
     "lost: $(cat "$work/on/AUDIT.OLD.TXT" "$work/on/AUDIT.TXT" 2>/dev/null | awk -F'\t' '$2 == "LOST" { n += $9 } END { print n + 0 }')"
