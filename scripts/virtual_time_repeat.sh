#!/bin/sh
# Runs the curing oven's suite (about an hour of plant time) N times (default
# 20) in virtual time, each on a fresh copy of the example and a fresh
# run-time, and checks that TRACE.TXT, AlarmLog.txt and the runner's output
# are the same every time (the temporary directory, the port and the wall
# time aside). Prints the wall time of each run. Needs a build (build/).
set -e
cd "$(dirname "$0")/.."
runs=${1:-20}
runnoch=$(pwd)/build/runtime/Runnoch
glimmerk=build/monitor/Glimmerk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=$(( 40000 + $$ % 20000 ))
i=1
while [ "$i" -le "$runs" ]; do
    dir="$work/run$i"
    mkdir -p "$dir"
    cp examples/curing_oven/* "$dir/"
    printf 'tq s OvenControl.Trc 1\ntq s Heater.Trc 1\ntq s DoorAlarm.Trc 1\ntq g Heater.Val 0\n' > "$dir/trace_on.tqc"
    printf 'trace_on.tqc\ncure_cycle.tqc\ndoor_alarm.tqc\n' > "$dir/suite.tql"
    fifo="$dir/stdin"
    mkfifo "$fifo"
    (cd "$dir" && "$runnoch" --virtual-time "$dir/curing_oven.tqd" < "$fifo" > "$dir/runnoch.out" 2>&1) &
    pid=$!
    exec 3> "$fifo"
    printf '\n%s\n\n' "$port" >&3
    tries=0
    until grep -q "RTDB Server (port $port) started" "$dir/runnoch.out" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then echo "run $i: Runnoch did not start"; cat "$dir/runnoch.out"; exit 1; fi
        sleep 0.05
    done
    status=0
    "$glimmerk" --run "$dir/suite.tql" --port "$port" --virtual-time > "$dir/glimmerk.out" 2>&1 || status=$?
    echo q >&3
    exec 3>&-
    wait "$pid" || true
    if [ "$status" -ne 0 ]; then echo "run $i: the suite failed ($status)"; cat "$dir/glimmerk.out"; exit 1; fi
    for f in TRACE.TXT AlarmLog.txt glimmerk.out; do
        sed -e "s|$dir/||g" -e "s|:$port\b|:<port>|g" -e 's|^wall time .*|wall time <t>|' "$dir/$f" > "$dir/$f.cmp"
        if [ "$i" -gt 1 ] && ! cmp -s "$work/run1/$f.cmp" "$dir/$f.cmp"; then
            echo "run $i: $f differs from run 1"
            diff "$work/run1/$f.cmp" "$dir/$f.cmp" | head -20
            exit 1
        fi
    done
    echo "run $i: $(grep '^virtual time' "$dir/glimmerk.out"), $(grep '^wall time' "$dir/glimmerk.out")"
    i=$((i + 1))
done
echo "$runs runs: TRACE.TXT, AlarmLog.txt and the runner's output identical"
