#!/bin/sh
# The sanitizer stage of the test command: the thread-heavy tests under
# ThreadSanitizer (gcc, in build-tsan/); then, in one clang tree (build-clang/),
# the teardown and end-to-end runs of the real program and the fuzz corpora
# under AddressSanitizer (with its leak check), compiled with clang's
# thread-safety analysis over every library with a mutex. Each tree builds
# only the targets the stage runs.
set -e
cd "$(dirname "$0")/.."
jobs="$(nproc)"
# -O1 and line tables only, as sanitizer builds usually are: the reports keep
# their file and line, and the two trees build in about two thirds of the
# time that -O2 with full debug information takes.
san_flags="-O1 -g1 -DNDEBUG"
# Every tree compiles through ccache when it is installed (scripts/deps.sh
# installs it), so a second run, or a run after a change, rebuilds little.
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi

cmake -S . -B build-tsan -DSANITIZER=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$san_flags" $launcher \
      -DRUNNOCH_BUILD_BENCH=OFF >/dev/null
TSAN_TESTS="core/message_queue_test core/trace_test core/executor_test core/vfsm_test \
core/digital_io_test core/alarm_test core/dde_server_test tests/thread_safety_test tests/ip_session_test \
client/rtdb_client_test runtime/time_base_thread_test io/modbus_io_test core/audit_trail_test \
monitor/request_queue_test"
targets=""
for t in $TSAN_TESTS; do targets="$targets $(basename "$t")"; done
cmake --build build-tsan -j"$jobs" --target $targets
# Without address-space randomisation: some kernels map memory where the
# thread sanitizer cannot follow.
for t in $TSAN_TESTS; do
    echo "== ThreadSanitizer: $t"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        setarch "$(uname -m)" -R "build-tsan/$t" --gtest_brief=1
done

# One clang tree serves the rest: AddressSanitizer (with its leak check) for
# the teardown and end-to-end runs and the fuzz corpora, and clang's
# thread-safety analysis over every library with a mutex: a field marked
# RN_GUARDED_BY touched without its lock fails this build.
command -v clang++ >/dev/null 2>&1 ||
    { echo "clang++ is missing: the AddressSanitizer and thread-safety tree needs it (scripts/deps.sh installs it)" >&2; exit 1; }
cmake -S . -B build-clang -DSANITIZER=address -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
      "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$san_flags" $launcher \
      -DRUNNOCH_BUILD_BENCH=OFF >/dev/null
ASAN_TESTS="core/output_function_test core/counter_test core/reg_file_test \
tests/function_worker_teardown_e2e_test tests/calculator_e2e_test tests/tank_runnoch_test \
lab/sim_units_test client/rtdb_client_test tests/modbus_e2e_test"
# Every fuzz harness over its corpus (fuzz/corpus/<name>): each input that
# once found a fault is tried again.
FUZZ_HARNESSES="config_loader vfsm_type string_resources reg_file rtdb_request rtdb_reply dde_message dde_session command_file vfsm_lang modbus_server"
# The libraries with a mutex that the runs above do not link already.
TSA_LIBRARIES="runnoch_net runnoch_dde runnoch_core runnoch_system runnoch_io runnoch_host \
runnoch_client runnoch_cli_commands runnoch_mqtt_bridge runnoch_web_model runnoch_web_server glimmerk_logic runnoch_history runnoch_historian"
targets="Runnoch $TSA_LIBRARIES"
for t in $ASAN_TESTS; do targets="$targets $(basename "$t")"; done
for h in $FUZZ_HARNESSES; do targets="$targets fuzz_${h}_corpus"; done
echo "== clang: AddressSanitizer and -Wthread-safety build"
cmake --build build-clang -j"$jobs" --target $targets
for t in $ASAN_TESTS; do
    echo "== AddressSanitizer: $t"
    RUNNOCH_BIN="$PWD/build-clang/runtime/Runnoch" "build-clang/$t" --gtest_brief=1
done
for h in $FUZZ_HARNESSES; do
    echo "== AddressSanitizer: fuzz corpus $h"
    "build-clang/fuzz/fuzz_${h}_corpus" "fuzz/corpus/$h"
done

echo "Sanitizer stage passed."
