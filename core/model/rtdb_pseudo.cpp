// The pseudo-objects: "IL" names the database itself, and each type keyword
// answers for all objects of its type, when no real object carries the name.
// "CLOCK" is the virtual clock of a run-time started with it, and
// "COVERAGE" / "COVERAGE:<machine>" give the states and transitions the
// state machines went through (README, "Testing in virtual time").
#include <cstdio>

#include "core/model/clock_source.h"
#include "core/model/coverage_source.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/time_base.h"
#include "core/model/trace_record.h"

namespace rn {

namespace {

constexpr const char* kClockName = "CLOCK";
constexpr std::string_view kCoverageName = "COVERAGE";

// The machine named by "COVERAGE:<machine>"; false for any other name.
bool CoverageMachine(const std::string& name, std::string& machine) {
    // The name must be longer than "COVERAGE:" so the machine part is never empty: "COVERAGE:Belt"
    // gives "Belt", while "COVERAGE" and "COVERAGE:" fail the length check and "COVERAGEX" fails
    // the ':' check.
    if (name.size() <= kCoverageName.size() + 1 || name.compare(0, kCoverageName.size(), kCoverageName) != 0 ||
        name[kCoverageName.size()] != ':')
        return false;
    machine = name.substr(kCoverageName.size() + 1);
    return true;
}

// "N" (an absolute time) or "+N" (an advance), N milliseconds in decimal
// digits only; false for anything else or more than 15 digits.
bool ParseClockTarget(const std::string& text, int64_t now, int64_t& target) {
    // A lone "+" leaves no digits and is refused; with now at 1000, "+250" gives 1250 and "250"
    // gives 250.
    const bool relative = !text.empty() && text[0] == '+';
    const std::string digits = relative ? text.substr(1) : text;
    // Only unsigned decimal digits and at most 15 of them get past here, so the stoll below always
    // succeeds and the value stays under 10^15.
    if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int64_t value = std::stoll(digits);
    target = relative ? now + value : value;
    return true;
}

int GetClock(int code, std::string& out) {
    // Without the virtual clock, "CLOCK" answers with kRtdbNoAttribute for every code, not
    // kRtdbNoObject.
    if (!VirtualClockInUse()) return kRtdbNoAttribute;
    switch (code) {
        case kAttrVal: out = std::to_string(VirtualMilliseconds()); return kRtdbOk;
        case kAttrTim: {
            struct tm t {};
            ClockNowFields(t);
            char text[80];
            // tm_year counts from 1900 and tm_mon from 0; the millisecond part comes from the
            // virtual time itself, so 61234 ms ends in ".234".
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          static_cast<int>(VirtualMilliseconds() % 1000));
            out = text;
            return kRtdbOk;
        }
        default: return kRtdbNoAttribute;
    }
}

int SetClock(int code, const std::string& text) {
    CTimeBase* timeBase = Services().TimeBase;
    // Only the value attribute can be written, and only when a time base is installed.
    if (!VirtualClockInUse() || !timeBase || code != kAttrVal) return kRtdbNoAttribute;
    int64_t target = 0;
    if (!ParseClockTarget(text, VirtualMilliseconds(), target)) return kRtdbNoAttribute;
    // Targets that AdvanceTo refuses (earlier than now, or too far ahead) also come back as
    // kRtdbNoAttribute.
    return timeBase->AdvanceTo(target) ? kRtdbOk : kRtdbNoAttribute;
}

}  // namespace

int CRtdb::GetPseudo(const std::string& name, int code, std::string& out) {
    out.clear();
    const int type = TypeCodeOf(name);
    // Type keywords are tried first, so a type keyword never reaches the CLOCK, COVERAGE or IL
    // checks below.
    if (type >= 1 && type < kTypeCount) {
        switch (code) {
            case kAttrCnR: out = std::to_string(CountOfType(type)); return kRtdbOk;
            case kAttrLst: out = NamesOfType(type); return kRtdbOk;
            default: break;
        }
        // For a type other than VFSM, a code other than CnR or Lst reports kRtdbNoObject rather
        // than kRtdbNoAttribute.
        if (type != kTypeVFSM) return kRtdbNoObject;
        switch (code) {
            case kAttrRMo: {
                // "1" as soon as one machine is not in Run ("0"): Hold, Step
                // or a mode that reads "?".
                out = "0";
                std::string mode;
                // Objects whose GetAttribute fails are skipped, so they cannot turn the answer
                // into "1".
                for (const auto& [n, item] : m_Objects) {
                    if (item->GetType() == kTypeVFSM && item->GetAttribute(kAttrRMo, mode) &&
                        mode != "0") {
                        out = "1";
                        break;
                    }
                }
                return kRtdbOk;
            }
            case kAttrNSt: out = "preliminary (NextStep)"; return kRtdbOk;
            case kAttrInA: out = "preliminary (InputAction)"; return kRtdbOk;
            default: return kRtdbNoAttribute;
        }
    }
    if (name == kClockName) return GetClock(code, out);
    // Only "COVERAGE:<machine>" is readable; bare "COVERAGE" fails CoverageMachine and ends at
    // kRtdbNoObject.
    if (std::string machine; CoverageMachine(name, machine)) {
        CCoverageSource* coverage = Services().Coverage;
        if (!coverage) return kRtdbNoObject;
        if (code != kAttrLst) return kRtdbNoAttribute;
        // A machine the coverage source cannot report on counts as a missing object.
        return coverage->Report(machine, out) ? kRtdbOk : kRtdbNoObject;
    }
    if (name == "IL") {
        switch (code) {
            case kAttrAll: out = m_Name; return kRtdbOk;
            case kAttrCnR: out = std::to_string(ObjectCount()); return kRtdbOk;
            case kAttrTrc: {
                const CTraceChannel* trace = Services().Trace;
                // 1 means the trace file is open and 2 that it is not; 2 more is added when no
                // object has tracing on, so a closed file with no traces reads "4".
                int state = trace && trace->IsOpen() ? 1 : 2;
                if (!AnyTraceEnabled()) state += 2;
                out = std::to_string(state);
                return kRtdbOk;
            }
            case kAttrVer: out = m_Version; return kRtdbOk;
            default: return kRtdbNoAttribute;
        }
    }
    return kRtdbNoObject;
}

int CRtdb::SetPseudo(const std::string& name, int code, const std::string& text) {
    const int type = TypeCodeOf(name);
    // VFSM is checked before the general type range, so it is the only type keyword that accepts a
    // write.
    if (type == kTypeVFSM) {
        if (code != kAttrRMo) return kRtdbNoAttribute;
        // "0", "1" and "2" go to every VFSM object; any other text changes nothing yet still
        // returns kRtdbOk.
        if (text == "0" || text == "1" || text == "2") {
            for (const auto& [n, item] : m_Objects)
                if (item->GetType() == kTypeVFSM) item->SetAttribute(kAttrRMo, text);
        }
        return kRtdbOk;
    }
    if (type >= 1 && type < kTypeCount) return kRtdbNoObject;
    if (name == kClockName) return SetClock(code, text);
    // Only bare "COVERAGE" is writable here, and only with value "0", which resets all counts;
    // "COVERAGE:<machine>" ends at kRtdbNoObject.
    if (name == kCoverageName) {
        CCoverageSource* coverage = Services().Coverage;
        if (!coverage) return kRtdbNoObject;
        if (code != kAttrVal || text != "0") return kRtdbNoAttribute;
        coverage->Reset();
        return kRtdbOk;
    }
    if (name == "IL") {
        if (code != kAttrTrc) return kRtdbNoAttribute;
        CTraceChannel* trace = Services().Trace;
        // "1" opens and "2" closes the trace file, and "3" turns off every object's trace; any
        // other text, or a missing trace channel, still returns kRtdbOk.
        if (text == "1") {
            if (trace) trace->OpenFile();
        } else if (text == "2") {
            if (trace) trace->CloseFile();
        } else if (text == "3") {
            ResetAllTraces();
        }
        return kRtdbOk;
    }
    return kRtdbNoObject;
}

}  // namespace rn
