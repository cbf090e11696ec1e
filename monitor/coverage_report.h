// The coverage of a run: for every state machine of the application, the
// states it was in and the transitions it took, against all that its type
// defines. The run-time counts (pseudo-objects "COVERAGE:<machine>", see
// README "Coverage of state machines"); this reads the counts, and shows
// them as summary lines, as JSON and as JUnit properties.
//
// Used by the runner's one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/rtdb_requests.h"

namespace rn {

struct CMachineCoverage {
    struct State {
        int m_Number = 0;
        std::string m_Name;
        uint32_t m_Count = 0;  // times entered (the state held at the reset counts once)
    };
    struct Transition {
        int m_From = 0;
        int m_To = 0;
        uint32_t m_Count = 0;  // times taken
    };
    std::string m_Machine;
    std::string m_Type;
    std::vector<State> m_States;
    std::vector<Transition> m_Transitions;

    int StatesVisited() const;
    int TransitionsTaken() const;
    // The name of state `number`, or "#number" when the type has none.
    std::string StateName(int number) const;
    // "BeltControl (Belt): 4 of 4 states, 5 of 7 transitions; never taken:
    // Running -> TimedOut, ..." (and "; never in: ..." for states).
    std::string Summary() const;
};

// Parses the run-time's report of `machine`. False with `why` for a line
// that is not part of the format.
bool ParseCoverage(const std::string& machine, const std::string& text, CMachineCoverage& out,
                   std::string& why);

// Asks the run-time to count afresh (the states the machines are in count
// once). False with `why` when it refuses.
bool ResetCoverage(CRtdbRequests& requests, std::string& why);
// Reads the counts of every state machine ("VFSM.Lst", then each machine's
// report), in name order. False with `why` on the first refusal.
bool ReadCoverage(CRtdbRequests& requests, std::vector<CMachineCoverage>& out, std::string& why);

// The coverage as one JSON document: {"machines": [{"name", "type",
// "states": {"visited", "total", "list": [{"name", "count"}...]},
// "transitions": {...}}...]}.
std::string CoverageJson(const std::vector<CMachineCoverage>& machines);

// `text` as the inside of a JSON string.
std::string JsonEscape(const std::string& text);

}  // namespace rn
