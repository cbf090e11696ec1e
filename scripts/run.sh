#!/bin/sh
# Installs what is missing, builds and starts Runnoch on the bundled example application.
# Logs (SULOG.TXT, TRACE.TXT) go to ./run/, the working directory keeps .RTDB_Conf.par.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
mkdir -p run
exec build/runtime/Runnoch examples/conveyor/conveyor.tqd run/ examples/conveyor/
