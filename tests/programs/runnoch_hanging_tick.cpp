// Runnoch with a time base whose tick hangs after RUNNOCH_TEST_HANG_TICK
// completed ticks: the same program pieces as Runnoch, for the tests that
// watch a supervisor's watchdog fire. Built with the tests only; it is not
// installed.
#include <cstdlib>

#include "runtime/runnoch.h"
#include "runtime/time_base_thread.h"

int main(int argc, char** argv) {
    return rn::RunnochMain(argc, argv, [](rn::CTimeBaseThread& timeBase) {
        if (const char* hang = std::getenv("RUNNOCH_TEST_HANG_TICK"); hang && *hang)
            timeBase.HangAfter(std::atol(hang));
    });
}
