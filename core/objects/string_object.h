// C_STR: the string object. It matches the text held by another object (its
// input, a string-typed data object) against a POSIX extended regular
// expression, reports the outcome as its state (MATCH, NOMATCH, ERROR) and,
// on a match, writes the parenthesised subexpressions into its output data
// objects, converted to each output's data type.
//
// The protocol is one-shot: On (from OFF) or Set (from MATCH, NOMATCH or
// ERROR) arms the object, the next new input is matched, and later inputs
// are only acknowledged until the object is armed again.
//
// Bounds. A subject longer than kMaxSubjectLength bytes, a pattern longer
// than kMaxPatternLength bytes, a pattern with a back-reference (\1..\9)
// and a pattern whose bounded repetitions would expand beyond
// kMaxPatternCost nodes are refused before the regular expression library
// sees them: the state becomes ERROR. So the work of one match stays bounded
// whatever text or pattern a client writes.
//
// Ownership: the RTDB owns the object. The input, pattern and output objects
// are named, not owned; they are resolved in Link and live as long as the
// RTDB.
//
// Threads: no lock of its own. SetValue runs in the listener notification
// of the input (in the thread that changed it), in state machine runs and in
// server sessions; attribute writes from the servers come through the RTDB,
// which holds the database mutex. The pattern texts are guarded by
// m_PatternMutex so that an attribute read never sees a half-written text;
// service mode, service value and match state are atomics. Matching sets the
// character classification of the calling thread only (uselocale), never
// of the whole process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/item.h"
#include "core/model/value.h"
#include "net/thread_annotations.h"

namespace rn {

// Match states (.PeV of a string object).
enum StringState : int32_t {
    kStrNone = 0,
    kStrOff = 1,
    kStrInit = 2,
    kStrMatch = 3,
    kStrNoMatch = 4,
    kStrDef = 5,
    kStrError = 6,
};

// Commands (the argument of C_STR::SetValue).
enum StringCommand : int32_t {
    kStrCmdOff = 1,
    kStrCmdOn = 2,
    kStrCmdSet = 3,
    kStrCmdNewInput = 4,
    kStrCmdNewPattern = 5,  // sent by the pattern object's listener rule; ignored
};

class C_STR : public CItem {
public:
    // Longest subject text that is matched; a longer one gives ERROR.
    static constexpr size_t kMaxSubjectLength = 4096;
    // Longest pattern that is compiled; a longer one gives ERROR.
    static constexpr size_t kMaxPatternLength = 1024;
    // Largest estimated size of a compiled pattern, counting each atom once
    // per copy that its repetitions ({n,m}, +) make; a larger one gives ERROR.
    static constexpr uint64_t kMaxPatternCost = 4096;

    explicit C_STR(const std::string& name);
    ~C_STR() override;

    // Entries by position: input name (quoted), pattern (unquoted: literal
    // pattern; quoted: name of the pattern object), output names (quoted).
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Resolves input, pattern object and outputs; registers as listener.
    void Link() override;
    // Commands 1 Off, 2 On, 3 Set, 4 NewInput; others are ignored.
    void SetValue(int32_t command) override;
    // "none", "OFF", "INIT", "MATCH", "NOMATCH", "DEF", "ERROR" for 0..6
    // (true); "invlid" otherwise (false).
    bool GetStateName(int32_t value, std::string& out) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;

    // Why a pattern text is refused before compiling; empty when it is not.
    // "too long", "back-reference", "too large".
    static std::string RefusalOf(const std::string& pattern);

    int32_t MatchState() const { return m_MatchState.load(std::memory_order_relaxed); }
    const std::string& InputName() const { return m_InputName; }
    const std::vector<std::string>& OutputNames() const { return m_OutputNames; }
    // The pattern text the next match would use, without reading the
    // pattern object.
    std::string PatternText() const;

private:
    // Stores s, sends .PeV and .StN, and (service mode off) makes it the
    // value, telling listeners and observers; nothing when s is unchanged.
    void SetMatchState(int32_t s);
    // The matching algorithm; only with an input object.
    void Match();
    // True when the input or the pattern object is CHANGED.
    bool InputOrPatternChanged() const;
    // Reads the input's text and drops it: acknowledges a string input.
    void AcknowledgeInput();
    // After .SvM/.SvV: recomputes the value and sends what changed.
    void ApplyService(bool oldMode, int32_t oldService);

    std::atomic<bool> m_ServiceMode{false};
    std::atomic<int32_t> m_ServiceValue{0};
    std::atomic<int32_t> m_MatchState{kStrNone};

    // Set by ReadConfig and Link, before the object is shared.
    std::string m_InputName;
    std::vector<std::string> m_OutputNames;
    bool m_PatternConfigured = false;  // the second entry named a pattern object
    CItem* m_Input = nullptr;          // not owned
    CItem* m_PatternObject = nullptr;  // not owned
    std::vector<CItem*> m_Outputs;     // not owned; null where a name was not found

    mutable CMutex m_PatternMutex;  // guards m_PatternName and m_Pattern
    std::string m_PatternName RN_GUARDED_BY(m_PatternMutex);  // pattern object's name; also the fallback pattern
    CValue m_Pattern RN_GUARDED_BY(m_PatternMutex);  // literal pattern, or the pattern object's last text

    // True while Match runs: an input change caused by the object's own
    // output writes is acknowledged instead of matched again.
    std::atomic<bool> m_Matching{false};
};

}  // namespace rn
