// The pseudo-objects: "IL" names the database itself, and each type keyword
// answers for all objects of its type, when no real object carries the name.
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"

namespace rn {

int CRtdb::GetPseudo(const std::string& name, int code, std::string& out) {
    out.clear();
    const int type = TypeCodeOf(name);
    if (type >= 1 && type < kTypeCount) {
        switch (code) {
            case kAttrCnR: out = std::to_string(CountOfType(type)); return kRtdbOk;
            case kAttrLst: out = NamesOfType(type); return kRtdbOk;
            default: break;
        }
        if (type != kTypeVFSM) return kRtdbNoObject;
        switch (code) {
            case kAttrRMo: {
                // "1" as soon as one machine is not in Run ("0"): Hold, Step
                // or a mode that reads "?".
                out = "0";
                std::string mode;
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
    if (name == "IL") {
        switch (code) {
            case kAttrAll: out = m_Name; return kRtdbOk;
            case kAttrCnR: out = std::to_string(ObjectCount()); return kRtdbOk;
            case kAttrTrc: {
                const CTraceChannel* trace = Services().Trace;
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
    if (type == kTypeVFSM) {
        if (code != kAttrRMo) return kRtdbNoAttribute;
        if (text == "0" || text == "1" || text == "2") {
            for (const auto& [n, item] : m_Objects)
                if (item->GetType() == kTypeVFSM) item->SetAttribute(kAttrRMo, text);
        }
        return kRtdbOk;
    }
    if (type >= 1 && type < kTypeCount) return kRtdbNoObject;
    if (name == "IL") {
        if (code != kAttrTrc) return kRtdbNoAttribute;
        CTraceChannel* trace = Services().Trace;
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
