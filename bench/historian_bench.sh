#!/bin/sh
# runnoch-historian against a real Runnoch: 200 data objects changing 10
# times a second each for SECONDS (60): rows stored, changes the run-time
# merged, the historian's CPU time and peak memory, bytes per stored row.
#   bench/historian_bench.sh [SECONDS] [PORT]
# Run from the source tree after scripts/build.sh. Figures are indicative
# on a shared machine.
set -eu
seconds="${1:-60}"
port="${2:-59473}"
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'kill $runtime 2>/dev/null || true; rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir/app.tqd" <<'PY'
import sys
c = "H TARVENHOLT\n"
for i in range(200):
    c += f"DAT 1 1 T{i}\n  Format = long\n  Unit = -\n"
open(sys.argv[1], "w").write(c + "END\n")
PY
cd "$dir"
(printf '\n%s\n\n' "$port"; sleep $((seconds + 30))) | "$src/build/runtime/Runnoch" app.tqd >rt.log 2>&1 &
runtime=$!
sleep 2
echo '*.Val off' >hist.conf
"$src/build/historian/runnoch-historian" --port "$port" --db h.db --config hist.conf 2>hist.log &
historian=$!
sleep 3
t0=$(awk '{print $14 + $15}' /proc/$historian/stat)
/usr/bin/python3 "$src/bench/historian_writer.py" "$port" "$seconds"
t1=$(awk '{print $14 + $15}' /proc/$historian/stat)
hwm=$(awk '/VmHWM/ {print $2}' /proc/$historian/status)
kill -TERM $historian
wait $historian || true
/usr/bin/python3 - h.db "$seconds" "$t0" "$t1" "$hwm" <<'PY'
import os, sqlite3, sys
db, seconds, t0, t1, hwm = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
c = sqlite3.connect(db)
total, good = c.execute("select count(*), sum(quality = 0) from sample").fetchone()
changes = 200 * 10 * seconds
stored = good - 200  # the first value of each attribute
ticks = os.sysconf("SC_CLK_TCK")
print(f"changes written {changes}, stored {stored} ({stored / seconds:.0f}/s), "
      f"merged by the run-time {changes - stored}")
print(f"historian CPU {(t1 - t0) / ticks:.1f} s in {seconds} s ({100 * (t1 - t0) / ticks / seconds:.1f}% of a core), "
      f"peak RSS {hwm} kB, {os.path.getsize(db) / total:.1f} bytes per row")
PY
