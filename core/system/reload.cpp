/*
 * Compares the running application with a fresh load of its configuration and type files, reports
 * every difference, and applies them in place only when each one can change while running. Reload
 * loads into a separate RTDB, type cache and never-ticking time base, diffs the unpacked records,
 * checks who still names a removed object, diffs type texts and state numbers, and builds one
 * report; a refusal or a dry run ends there. Applying happens under one database guard: types are
 * replaced or shared, removed objects retired, added ones moved in, constants and alarm texts
 * copied, the executor resized, and added objects linked and then started. A mutex taken with
 * try_to_lock keeps two reloads from overlapping.
 */
#include "core/system/reload.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "core/exec/vfsm.h"
#include "core/files/config_reader.h"
#include "core/files/vfsm_type.h"
#include "core/model/database_lock.h"
#include "core/model/services.h"
#include "core/objects/alarm.h"
#include "core/objects/counter.h"
#include "core/objects/timer.h"
#include "core/server/audited_write.h"
#include "core/system/vfsm_system.h"

namespace rn {

namespace {

using Clock = std::chrono::steady_clock;

// A record with this name cannot be added, changed or removed by a reload: each of those cases
// refuses it.
constexpr const char* kPortObject = "_TCPIPPortNumber";

long long MicrosSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// A file that cannot be opened reads as a marker text, so a type file that appears or disappears
// still makes the text differ from the one recorded.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The attribute names whose lines differ between two records, in the order
// they first occur.
std::vector<std::string> ChangedAttributes(const std::vector<std::string>& before,
                                           const std::vector<std::string>& after) {
    // Lines are grouped by their first word, before and after apart; a name is changed when its
    // lines differ in content or order. E.g. before {"Const = 5", "Text = a"} and after {"Text =
    // a", "Const = 7"} give the order Const, Text and only Const changed. Empty lines group under
    // the empty name.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> lines;
    auto take = [&](const std::vector<std::string>& record, bool isAfter) {
        for (const std::string& line : record) {
            const std::vector<std::string> words = SplitWords(line);
            const std::string name = words.empty() ? std::string() : words[0];
            auto [it, fresh] = lines.try_emplace(name);
            if (fresh) order.push_back(name);
            (isAfter ? it->second.second : it->second.first).push_back(line);
        }
    };
    take(before, false);
    take(after, true);
    std::vector<std::string> changed;
    // Every name in `order` is already a key, so operator[] adds nothing here.
    for (const std::string& name : order)
        if (lines[name].first != lines[name].second) changed.push_back(name);
    return changed;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    // Join({"a", "b"}, ", ") gives "a, b"; no parts give an empty string.
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

bool IsNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// True when a value of `record` (anything after its attribute name and
// equal sign) names `object` as a whole word.
bool NamesObject(const CConfigRecord& record, const std::string& object) {
    for (const std::string& line : record.Lines) {
        const size_t equal = line.find('=');
        if (equal == std::string::npos) continue;
        // The search starts at the first '=', so the attribute name before it never matches; a hit
        // counts only with a non-name character or the line's end on both sides, so "Motor"
        // matches "Item = Motor" but not "Item = Motor2" or "Item = MyMotor".
        for (size_t at = line.find(object, equal); at != std::string::npos;
             at = line.find(object, at + 1)) {
            const size_t end = at + object.size();
            if ((at == 0 || !IsNameCharacter(line[at - 1])) &&
                (end >= line.size() || !IsNameCharacter(line[end])))
                return true;
        }
    }
    return false;
}

// The new value of the single "Const" line of a record, and whether it
// names an object (quoted).
bool NumericConst(const CConfigRecord& record) {
    // The first line with at least three words whose first word is "Const" decides: true when its
    // value is not quoted; a record with no such line gives false.
    for (const std::string& line : record.Lines) {
        const std::vector<std::string> words = SplitWords(line);
        if (words.size() >= 3 && words[0] == "Const") return !IsQuotedValue(words[2]);
    }
    return false;
}

bool IsCounterKeyword(const std::string& keyword) {
    return keyword == "CNT" || keyword == "TI" || keyword == "ECNT";
}

// States are numbered from 1, so 0 means not found and callers use the result as a truth value.
int FindState(const CVfsmType& type, const std::string& name) {
    for (int s = 1; s <= type.StateCount(); ++s)
        if (type.StateName(s) == name) return s;
    return 0;
}

bool SameItemsAndInputs(const CVfsmType& a, const CVfsmType& b) {
    // Counts are compared first, so both loops stay within both types; items are compared by
    // number and inputs by item, key and negation, position by position.
    if (a.AssocItemCount() != b.AssocItemCount() || a.InputCount() != b.InputCount()) return false;
    for (int n = 1; n <= a.AssocItemCount(); ++n)
        if (a.AssocItem(n)->m_Number != b.AssocItem(n)->m_Number) return false;
    for (int n = 1; n <= a.InputCount(); ++n) {
        const CInputDef* x = a.Input(n);
        const CInputDef* y = b.Input(n);
        if (x->m_AssocItem != y->m_AssocItem || x->m_Key != y->m_Key || x->m_Negated != y->m_Negated)
            return false;
    }
    return true;
}

std::vector<C_VFSM*> MachinesOf(const CRtdb& rtdb, const std::string& typeName) {
    std::vector<C_VFSM*> machines;
    for (const auto& [name, item] : rtdb.Objects()) {
        if (item->GetType() != kTypeVFSM) continue;
        // Machines without a type are skipped, as are those of other types.
        auto* machine = static_cast<C_VFSM*>(item.get());
        if (machine->VfsmType() && machine->VfsmType()->Name() == typeName) machines.push_back(machine);
    }
    return machines;
}

}  // namespace

std::string TypeFilesText(const std::string& directory, const std::string& typeName) {
    // The two files are joined with a separator line, so a change in either one changes the text
    // compared.
    return ReadWhole(directory + typeName + ".iod") + "\n\f\n" + ReadWhole(directory + typeName + ".str");
}

// Records, once per type name, the file text of each type a machine runs on; Reload compares
// against these texts and only checks types found here.
void CVfsmSystem::RecordTypeTexts() {
    m_TypeTexts.clear();
    CRtdb::Iterator it = m_Rtdb.Begin();
    while (CItem* item = m_Rtdb.NextOfType(kTypeVFSM, it)) {
        const CVfsmType* type = static_cast<C_VFSM*>(item)->VfsmType();
        if (type && m_TypeTexts.count(type->Name()) == 0)
            m_TypeTexts[type->Name()] = TypeFilesText(m_Types.Directory(), type->Name());
    }
}

int CVfsmSystem::ReloadFor(bool dryRun, const std::string& who, std::string& report) {
    // Thin wrapper that hands out the report and returns the verdict alone.
    const CReloadOutcome outcome = Reload(dryRun, who);
    report = outcome.m_Report;
    return outcome.m_Verdict;
}

CReloadOutcome CVfsmSystem::Reload(bool dryRun, const std::string& who) {
    const Clock::time_point start = Clock::now();
    CReloadOutcome outcome;
    const std::string application = ApplicationNameOf(m_ConfigFile);
    // try_to_lock makes a second reload return at once with a report instead of waiting; an empty
    // file name means no application runs.
    std::unique_lock<std::mutex> once(m_ReloadMutex, std::try_to_lock);
    if (!once.owns_lock() || m_ConfigFile.empty()) {
        outcome.m_Report = "reload " + application + ": not done, " +
                           (m_ConfigFile.empty() ? "no application runs" : "another reload is running") + "\n";
        return outcome;
    }
    m_StartupLog.Log('I', 90, who, dryRun ? "dry run" : "");

    // The new application, beside the running one: its objects are read but
    // not linked, its types go to a cache of its own.
    // Timers join their clock as they are read: those of the new
    // application join a time base of their own, which never ticks.
    CTimeBase freshTimeBase;
    CVfsmTypeCache freshTypes;
    freshTypes.SetDirectory(m_Types.Directory());
    freshTypes.SetLog(&m_StartupLog);
    CRtdb fresh;
    CConfigImage image;
    // Errors logged before this point are not this load's, so only the difference is counted
    // below.
    const int errorsBefore = m_StartupLog.Errors();
    // Objects read by this load go to the fresh cache and time base; the target is reset right
    // after, so later loads do not use them.
    LoadingTarget() = CLoadingTarget{&freshTypes, &freshTimeBase};
    const bool loaded = LoadConfiguration(fresh, m_ConfigFile, &image);
    LoadingTarget() = CLoadingTarget();
    // The records of the running application and of the new one, unpacked.
    const std::map<std::string, CConfigRecord> oldRecords = m_Image.RecordMap();
    const std::map<std::string, CConfigRecord> newRecords = image.RecordMap();

    std::vector<std::string> added, removed, changed, types, refused;
    auto refuse = [&](const std::string& keyword, const std::string& name, const std::string& why) {
        refused.push_back("refused " + keyword + " " + name + ": " + why);
    };
    // A load with errors is refused as a whole: an object left out for its error would otherwise
    // count as removed.
    if (!loaded) {
        refuse("H", application, "the configuration cannot be read (see SULOG.TXT)");
    } else if (m_StartupLog.Errors() != errorsBefore) {
        // An object with an error is left out of the new application: it
        // would look removed.
        refuse("H", application,
               std::to_string(m_StartupLog.Errors() - errorsBefore) + " errors in the new files (see SULOG.TXT)");
    }

    // Objects.
    enum class How { kConst, kAlarmText };
    std::vector<std::pair<std::string, How>> changes;
    std::vector<std::string> addNames, removeNames;
    // Only two changes can be applied in place: a counter whose sole changed attribute is Const
    // with an unquoted value, and an alarm whose changed attributes are all Text or Cat; any other
    // addition of a unit or the port object, type change or attribute change refuses the whole
    // reload.
    for (const auto& [name, record] : newRecords) {
        auto old = oldRecords.find(name);
        if (old == oldRecords.end()) {
            added.push_back("added " + record.Keyword + " " + name);
            addNames.push_back(name);
            if (record.Keyword == "UNIT")
                refuse(record.Keyword, name, "an I/O unit cannot be added while running");
            else if (name == kPortObject)
                refuse(record.Keyword, name, "the server's port cannot change while running");
            continue;
        }
        if (old->second.Keyword == record.Keyword && old->second.Lines == record.Lines) continue;
        if (old->second.Keyword != record.Keyword) {
            changed.push_back("changed " + old->second.Keyword + " " + name + ": type " + record.Keyword);
            refuse(old->second.Keyword, name, "its type cannot change while running");
            continue;
        }
        const std::vector<std::string> attributes = ChangedAttributes(old->second.Lines, record.Lines);
        const std::string& keyword = record.Keyword;
        changed.push_back("changed " + keyword + " " + name + ": " + Join(attributes, ", "));
        // Lines that only swapped places across attributes leave `attributes` empty; onlyTexts
        // then starts false and the record is refused.
        bool onlyTexts = !attributes.empty();
        for (const std::string& a : attributes) onlyTexts = onlyTexts && (a == "Text" || a == "Cat");
        if (name == kPortObject) {
            refuse(keyword, name, "the server's port cannot change while running");
        } else if (keyword == "UNIT") {
            refuse(keyword, name, "an I/O unit cannot change while running (its driver keeps running)");
        } else if (IsCounterKeyword(keyword) && attributes == std::vector<std::string>{"Const"} &&
                   NumericConst(record)) {
            changes.emplace_back(name, How::kConst);
        } else if (keyword == "AL" && onlyTexts) {
            changes.emplace_back(name, How::kAlarmText);
        } else {
            refuse(keyword, name, Join(attributes, ", ") + " of " + keyword + " cannot change while running");
        }
    }
    for (const auto& [name, record] : oldRecords) {
        if (newRecords.count(name)) continue;
        removed.push_back("removed " + record.Keyword + " " + name);
        removeNames.push_back(name);
        if (record.Keyword == "UNIT") {
            refuse(record.Keyword, name, "an I/O unit cannot be removed while running");
            continue;
        }
        if (name == kPortObject) {
            refuse(record.Keyword, name, "the server's port cannot change while running");
            continue;
        }
        // Another object that names it would keep a pointer to it (a
        // machine's item, a counter's constant, a unit's channel).
        std::vector<std::string> users;
        for (const auto& [other, otherRecord] : newRecords)
            if (NamesObject(otherRecord, name)) users.push_back(otherRecord.Keyword + " " + other);
        if (!users.empty()) refuse(record.Keyword, name, "still named by " + Join(users, ", "));
    }

    // Types of the machines that stay.
    const std::string typeDir = m_Types.Directory();
    std::set<std::string> changedTypes;
    std::map<std::string, std::string> newTexts;
    // Only types the running machines use are checked, and only when the new load found the type
    // too; an identical text skips the type, even when new machines use it.
    for (const auto& [typeName, oldText] : m_TypeTexts) {
        const CVfsmType* oldType = m_Types.Find(typeName);
        const CVfsmType* newType = freshTypes.Find(typeName);
        if (!oldType || !newType) continue;  // no machine of the new application uses it
        const std::string text = TypeFilesText(typeDir, typeName);
        if (text == oldText) continue;
        changedTypes.insert(typeName);
        newTexts[typeName] = text;
        std::vector<std::string> what;
        // These lines only describe the change for the report; the refusals follow below.
        for (int s = 1; s <= newType->StateCount(); ++s)
            if (!FindState(*oldType, newType->StateName(s))) what.push_back("state " + newType->StateName(s) + " added");
        for (int s = 1; s <= oldType->StateCount(); ++s)
            if (!FindState(*newType, oldType->StateName(s))) what.push_back("state " + oldType->StateName(s) + " removed");
        if (!SameItemsAndInputs(*oldType, *newType)) what.push_back("items or inputs changed");
        if (what.empty()) what.push_back("programs changed");
        types.push_back("type " + typeName + ": " + Join(what, "; "));
        if (!SameItemsAndInputs(*oldType, *newType)) {
            refuse("type", typeName, "its associated items or inputs cannot change while running");
            continue;
        }
        // A state that keeps its name must keep its number: if "Idle" was 2 and is now 3, the
        // reload is refused. A state that disappears is allowed unless a staying machine is in it.
        for (int s = 1; s <= oldType->StateCount(); ++s) {
            const int moved = FindState(*newType, oldType->StateName(s));
            if (moved && moved != s)
                refuse("type", typeName, "state " + oldType->StateName(s) + " would move from " +
                                             std::to_string(s) + " to " + std::to_string(moved) +
                                             " (other objects know states by number)");
        }
        for (C_VFSM* machine : MachinesOf(m_Rtdb, typeName)) {
            if (!newRecords.count(machine->GetName())) continue;  // removed
            // The guard keeps the machine's state from changing while it is read; machines being
            // removed are not checked.
            CDatabaseGuard guard;
            const std::string state = oldType->StateName(machine->State());
            if (!FindState(*newType, state))
                refuse("VFSM", machine->GetName(), "in state " + state + ", which type " + typeName + " no longer has");
        }
    }

    std::vector<std::string> retainLines;
    // "+" marks a name retained from now on, "-" one no longer retained.
    for (const std::string& name : image.Retained)
        if (!m_Image.Retained.count(name)) retainLines.push_back("+" + name);
    for (const std::string& name : m_Image.Retained)
        if (!image.Retained.count(name)) retainLines.push_back("-" + name);

    // The report.
    const bool isRefused = !refused.empty();
    std::string verdict = isRefused ? "refused, nothing applied" : dryRun ? "applicable (dry run)" : "applied";
    std::string report = "reload " + application + ": " + verdict + "\n";
    std::vector<std::string> body;
    // The body runs added, removed, changed, types, retained, then refusals, or "no change" when
    // it would be empty; the log, the report and the audit all use it.
    for (auto* part : {&added, &removed, &changed, &types}) body.insert(body.end(), part->begin(), part->end());
    if (!retainLines.empty()) body.push_back("retained " + Join(retainLines, " "));
    body.insert(body.end(), refused.begin(), refused.end());
    if (body.empty()) body.push_back("no change");
    for (const std::string& line : body) report += line + "\n";
    outcome.m_Report = report;
    const std::string summary = std::to_string(added.size()) + " added, " + std::to_string(removed.size()) +
                                " removed, " + std::to_string(changed.size()) + " changed, " +
                                std::to_string(types.size()) + " types changed" +
                                (isRefused ? ", " + std::to_string(refused.size()) + " refused" : "");

    // Every path past the mutex check ends here once: logs the verdict and body, audits the reload
    // and records the total time.
    auto finish = [&](const char* result) {
        m_StartupLog.Log('I', isRefused ? 92 : 91, application, result);
        for (const std::string& line : body) m_StartupLog.Log('I', 93, line);
        AuditReload(who, m_ConfigFile, result, summary);
        outcome.m_TotalMicros = MicrosSince(start);
    };
    if (isRefused || dryRun) {
        // A dry run that would apply reports kApplied, but nothing is changed.
        outcome.m_Verdict = isRefused ? CReloadOutcome::kRefused : CReloadOutcome::kApplied;
        finish(isRefused ? "refused" : "applicable");
        return outcome;
    }

    // Apply: one step under the database mutex, so no tick, input or client
    // write sees half of it.
    std::map<std::string, std::unique_ptr<CVfsmType>> newTypes = freshTypes.TakeAll();
    // Only the time spent under the database guard is measured from here.
    const Clock::time_point holdStart = Clock::now();
    {
        CDatabaseGuard guard;
        const int machinesBefore = m_Rtdb.CountOfType(kTypeVFSM);
        // An unchanged type already in use is not swapped: the added machines that point at its
        // new copy move to the running type at the same state number, since the texts are
        // identical. A changed or new type replaces the cache entry.
        for (auto& [typeName, type] : newTypes) {
            const CVfsmType* existing = m_Types.Find(typeName);
            if (existing && !changedTypes.count(typeName)) {
                // Unchanged: the added machines run on the type in use.
                for (const std::string& name : addNames)
                    if (auto* machine = dynamic_cast<C_VFSM*>(fresh.Find(name)); machine && machine->VfsmType() == type.get())
                        machine->ChangeType(existing, machine->State());
                continue;
            }
            const CVfsmType* replacement = type.get();
            std::unique_ptr<CVfsmType> old = m_Types.Replace(std::move(type));
            if (old) {
                // Staying machines move to the replacement at the state of the same name; removed
                // ones still point at the old type, which is therefore kept in m_RetiredTypes
                // rather than freed.
                for (C_VFSM* machine : MachinesOf(m_Rtdb, typeName))
                    if (oldRecords.count(machine->GetName()) && !newRecords.count(machine->GetName()))
                        continue;  // removed below
                    else
                        machine->ChangeType(replacement, FindState(*replacement, old->StateName(machine->State())));
                m_RetiredTypes.push_back(std::move(old));
            }
            // A changed type takes the text read during the checks; a new one is read now.
            m_TypeTexts[typeName] = newTexts.count(typeName) ? newTexts[typeName] : TypeFilesText(typeDir, typeName);
        }
        // Each removed object is stopped and cut from its output, clock, machine duties and
        // subscribers before it is kept aside.
        for (const std::string& name : removeNames) {
            std::unique_ptr<CItem> object = m_Rtdb.Take(name);
            if (!object) continue;
            object->Stop();
            object->DetachOutput();
            if (auto* timer = dynamic_cast<C_TI*>(object.get())) timer->LeaveClock();
            if (auto* machine = dynamic_cast<C_VFSM*>(object.get())) machine->Retire();
            object->DropSubscribers();
            // Kept until Close: a session may still hold it among its
            // subscriptions.
            m_RetiredObjects.push_back(std::move(object));
        }
        for (const std::string& name : addNames) {
            std::unique_ptr<CItem> object = fresh.Take(name);
            if (!object) continue;
            // Added timers joined the fresh, never-ticking time base while read, so they must
            // rejoin the running clock.
            if (auto* timer = dynamic_cast<C_TI*>(object.get())) timer->RejoinClock();
            m_Rtdb.Register(name, object);
        }
        // The casts rely on the checks above: kConst entries come from counter keywords and
        // kAlarmText entries from "AL" records.
        for (const auto& [name, how] : changes) {
            CItem* item = m_Rtdb.Find(name);
            CItem* source = fresh.Find(name);
            if (!item || !source) continue;
            if (how == How::kConst) {
                static_cast<C_CNT*>(item)->ReloadConst(static_cast<C_CNT*>(source)->ConfiguredConst());
            } else {
                static_cast<C_AL*>(item)->TakeTextFrom(*static_cast<C_AL*>(source));
            }
        }
        // The executor is resized only when the number of machines changed.
        if (machinesBefore != m_Rtdb.CountOfType(kTypeVFSM)) m_Executor.SetSize(m_Rtdb.CountOfType(kTypeVFSM));
        // Linking comes after every removal and addition, so links resolve against the final
        // objects; starting comes after every link, so no added object starts before the others it
        // names are linked.
        for (const std::string& name : addNames)
            if (CItem* item = m_Rtdb.Find(name)) item->Link();
        for (const std::string& name : addNames)
            if (CItem* item = m_Rtdb.Find(name)) item->Start();
        // Machines that stayed in a state of a changed type's program run
        // on it from their next change; a type of added machines only may
        // have appeared: its text is recorded as well.
        for (const std::string& name : addNames)
            if (auto* machine = dynamic_cast<C_VFSM*>(m_Rtdb.Find(name)); machine && machine->VfsmType())
                if (!m_TypeTexts.count(machine->VfsmType()->Name()))
                    m_TypeTexts[machine->VfsmType()->Name()] = TypeFilesText(typeDir, machine->VfsmType()->Name());
        // The old records go with `image`, after the mutex is let go.
        std::swap(m_Image, image);
    }
    outcome.m_HoldMicros = MicrosSince(holdStart);
    // The rest of the new application goes before the types its machines
    // point to (newTypes), and outside the database mutex.
    fresh.DestroyAll();
    // m_Image now holds the new records, so the retained names marked are the new ones.
    m_Retain.SetMarked(m_Image.Retained);
    outcome.m_Verdict = CReloadOutcome::kApplied;
    finish("applied");
    return outcome;
}

}  // namespace rn
