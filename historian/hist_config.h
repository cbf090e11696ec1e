// The historian's configuration file (HIST.conf): which attributes are
// stored and how. One rule a line:
//
//   PATTERN [deadband=V|P%] [min-interval=S] [max-interval=S]
//   PATTERN off
//
// PATTERN is a shell pattern (*, ?, [...]) on "NAME.ATTR" ("Tank*.Val",
// "*.Dat"); the last rule that matches an attribute wins. Blank lines and
// lines starting with "#" are ignored. Durations are seconds, or a number
// with the unit s, m, h or d ("0.5", "30s", "5m"). A deadband V holds back a
// numeric change smaller than or equal to V from the last stored value; P%
// is the percentage of the last stored value's magnitude. min-interval
// stores at most one row per S seconds (the latest value is stored when the
// interval is over); max-interval stores the value in force again after S
// seconds without a change, so a flat line is visible.
//
// Without a matching rule, .Val of every object and .Dat of every object
// with data are stored without deadband or intervals.
//
// Plain data after parsing; const methods from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rn::hist {

// How one attribute is stored.
struct CPolicy {
    bool m_Store = true;
    double m_Deadband = 0;   // absolute, or percent when m_Percent
    bool m_Percent = false;
    double m_MinInterval = 0;  // seconds; 0: none
    double m_MaxInterval = 0;  // seconds; 0: none
};

struct CRule {
    std::string m_Pattern;
    CPolicy m_Policy;
    int m_Line = 0;
};

// A duration: a non-negative number of seconds, or one with the unit s, m,
// h or d. False for anything else.
bool ParseDuration(std::string_view text, double& seconds);

class CHistConfig {
public:
    // Reads the rules of `text`. False on the first wrong line, with
    // "line N: what is wrong" in `error`; the rules are then unchanged.
    bool Parse(std::string_view text, std::string& error);
    // Reads the file `path`; false (reason in `error`) when it cannot be
    // read or a line is wrong.
    bool Load(const std::string& path, std::string& error);

    // The policy of "NAME.ATTR": the last matching rule's, else the default
    // (stored when `storedByDefault`, i.e. for .Val and .Dat).
    CPolicy PolicyFor(const std::string& qualifiedName, bool storedByDefault) const;
    // The attribute codes that rules name literally (the part after the
    // last dot of a pattern without wildcards there), besides .Val and .Dat:
    // these are watched on every object whose name a rule matches.
    std::set<int32_t> NamedAttributes() const;

    const std::vector<CRule>& Rules() const { return m_Rules; }

private:
    std::vector<CRule> m_Rules;
};

}  // namespace rn::hist
