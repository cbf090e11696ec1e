#!/bin/sh
# Configures and builds into ./build (Release with debug info).
set -e
cd "$(dirname "$0")/.."
# Through ccache when it is installed (scripts/deps.sh installs it).
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# Optimised, with line tables only (-g1): backtraces and profiles keep their
# file and line, and the tree builds in about two thirds of the time that full
# debug information takes. The package strips the programs in any case. For a
# tree to debug in, configure one of your own (cmake -DCMAKE_BUILD_TYPE=Debug).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
      $launcher "$@" >/dev/null
cmake --build build -j"$(nproc)"
