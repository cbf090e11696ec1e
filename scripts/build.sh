#!/bin/sh
# Configures and builds into ./build (Release with debug info).
set -e
cd "$(dirname "$0")/.."
# Through ccache when it is installed (scripts/deps.sh installs it).
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher "$@" >/dev/null
cmake --build build -j"$(nproc)"
