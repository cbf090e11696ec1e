/*
 * Checks a parsed VFSM type against the run-time's rules, and optionally against a configuration
 * file that uses it. CheckText drives everything: Parse, then Build into type files, then Check,
 * then one stable sort of all diagnostics by line and column. Check gets each state's rules from
 * RulesOf, which reads either a raw program string through CProgramText or the parsed clauses. It
 * then flags conjunctions that can never hold (Contradiction), transitions shadowed by earlier
 * ones (Subset on sorted conjunctions), states not reached by a search from state 1, states with
 * no way out, unused inputs and outputs, and key values outside KnownValues. CheckConfig pairs
 * each VFSM record of the type with the type's object declarations.
 */
#include "vfsm/vfsm_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/files/config_reader.h"
#include "core/files/state_program.h"
#include "core/model/attributes.h"
#include "vfsm/vfsm_files.h"

namespace rn::vfsm {

namespace {

// An input named twice in a conjunction counts once (first place kept),
// so that the checks stay quick on any text the editor page may send.
std::vector<int> Distinct(const std::vector<int>& numbers) {
    // set::insert reports whether the number is new, which drops repeats while keeping the first
    // order: {3,1,3,2} gives {3,1,2}.
    std::vector<int> out;
    std::set<int> seen;
    for (int n : numbers)
        if (seen.insert(n).second) out.push_back(n);
    return out;
}

// Takes a copy, so m_All keeps the written order for messages while m_Sorted serves std::includes.
std::vector<int> Sorted(std::vector<int> numbers) {
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Both sorted.
bool Subset(const std::vector<int>& small, const std::vector<int>& big) {
    // std::includes needs both ranges ascending. For example, {2,5} is in {1,2,5}. An empty
    // `small` is included in any `big`.
    return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

// One transition or input action of a state, in the executor's terms.
struct Rule {
    // A 1-based state number; it stays 0 for input actions.
    int m_Target = 0;                        // transitions
    std::vector<std::vector<int>> m_All;     // conjunctions of input numbers, each once
    // Runs parallel to m_All by index.
    std::vector<std::vector<int>> m_Sorted;  // the same, sorted
    // Also parallel to m_All; impossible-condition errors are reported at these places.
    std::vector<CPos> m_AllPos;              // place of each conjunction
    // The place of the whole clause, used for shadowing errors.
    CPos m_Pos;
};

// The used lists may hold repeats; Check folds them into sets.
struct StateRules {
    std::vector<Rule> m_Transitions;
    std::vector<Rule> m_Actions;
    // In the raw-program path these may also hold numbers the type does not declare.
    std::vector<int> m_UsedInputs, m_UsedOutputs;
};

// s is 1-based and must be within m_States. A state without a name is shown as "state N".
std::string StateLabel(const CTypeDecl& type, int s) {
    const std::string& name = type.m_States[static_cast<size_t>(s - 1)].m_Name;
    return name.empty() ? "state " + std::to_string(s) : "'" + name + "'";
}

// The rules of state s as the run-time reads them.
StateRules RulesOf(const CTypeDecl& type, int s, std::vector<CDiagnostic>& out) {
    StateRules r;
    const CStateDecl& state = type.m_States[static_cast<size_t>(s - 1)];
    const int inputs = static_cast<int>(type.m_Inputs.size());
    const int outputs = static_cast<int>(type.m_Outputs.size());
    // A state without a program has no rules, so Check later reports it as having no way out.
    if (state.m_NoProgram) return r;
    if (state.m_Raw) {
        // Every rule and diagnostic from a raw program carries the single m_RawPos, so all of them
        // point at the program line.
        const std::string& p = *state.m_Raw;
        const CPos pos = state.m_RawPos;
        std::vector<int> list;
        // Stops at the first out-of-range input and reports it once per condition. A rejected
        // conjunction is left out of m_All, so it neither shadows nor counts its inputs as used.
        auto inputsOk = [&](const std::vector<int>& all) {
            for (int n : all)
                if (n < 1 || n > inputs) {  // such a condition can never hold
                    out.push_back({pos, CSeverity::Error,
                                   "the program names input " + std::to_string(n) + ", which the type does not have"});
                    return false;
                }
            return true;
        };
        // Outputs named by the E and X action lists are checked against the declared outputs; only
        // valid ones count as used.
        for (char letter : {'E', 'X'})
            if (CProgramText::ActionList(p, letter, list))
                for (int n : list) {
                    if (n < 1 || n > outputs)
                        out.push_back({pos, CSeverity::Error,
                                       "the program names output " + std::to_string(n) + ", which the type does not have"});
                    else
                        r.m_UsedOutputs.push_back(n);
                }
        // Numbers from the C list count as used inputs without a range check.
        if (CProgramText::ActionList(p, 'C', list))
            for (int n : list) r.m_UsedInputs.push_back(n);
        for (int b = 0;; ++b) {
            Rule rule;
            rule.m_Pos = pos;
            // Transitions are read by index until TransitionTarget fails.
            if (!CProgramText::TransitionTarget(p, b, rule.m_Target)) break;
            // A target outside the table is reported, but the rule is still kept and later counts
            // as a way out of the state.
            if (rule.m_Target < 1 || rule.m_Target > static_cast<int>(type.m_States.size()))
                out.push_back({pos, CSeverity::Error, "a transition to state " + std::to_string(rule.m_Target) +
                                                          ", which does not exist"});
            std::vector<int> all;
            for (int c = 0; CProgramText::TransitionCondition(p, b, c, all); ++c)
                if (inputsOk(all)) {
                    rule.m_All.push_back(Distinct(all));
                    rule.m_Sorted.push_back(Sorted(rule.m_All.back()));
                    rule.m_AllPos.push_back(pos);
                    r.m_UsedInputs.insert(r.m_UsedInputs.end(), all.begin(), all.end());
                }
            r.m_Transitions.push_back(std::move(rule));
        }
        // Here, unlike the E/X lists, an output outside the declared range is dropped without a
        // diagnostic.
        for (int b = 0; CProgramText::InputActionOutputs(p, b, list); ++b) {
            Rule rule;
            rule.m_Pos = pos;
            for (int n : list)
                if (n >= 1 && n <= outputs) r.m_UsedOutputs.push_back(n);
            std::vector<int> all;
            for (int c = 0; CProgramText::InputActionCondition(p, b, c, all); ++c)
                if (inputsOk(all)) {
                    rule.m_All.push_back(Distinct(all));
                    rule.m_Sorted.push_back(Sorted(rule.m_All.back()));
                    rule.m_AllPos.push_back(pos);
                    r.m_UsedInputs.insert(r.m_UsedInputs.end(), all.begin(), all.end());
                }
            // An input action with neither outputs nor a valid condition is dropped.
            if (!list.empty() || !rule.m_All.empty()) r.m_Actions.push_back(std::move(rule));
        }
        return r;
    }
    // For parsed clauses, every rule's position comes from the source.
    for (const CClause& c : state.m_Clauses) {
        Rule rule;
        rule.m_Pos = c.m_Pos;
        for (const CConjunction& all : c.m_Condition) {
            std::vector<int> numbers;
            for (const CNameRef& n : all) numbers.push_back(n.m_Index);
            rule.m_All.push_back(Distinct(numbers));
            rule.m_Sorted.push_back(Sorted(rule.m_All.back()));
            // A conjunction is placed at its first name, or at the clause when it is empty. In "
            // Over | Hi & Lo", the second conjunction sits at column 10.
            rule.m_AllPos.push_back(all.empty() ? c.m_Pos : all.front().m_Pos);
            r.m_UsedInputs.insert(r.m_UsedInputs.end(), numbers.begin(), numbers.end());
        }
        for (const CNameRef& n : c.m_Names)
            (c.m_Kind == CClauseKind::Clear ? r.m_UsedInputs : r.m_UsedOutputs).push_back(n.m_Index);
        // Clauses of any other kind only contribute used names; they yield no rule.
        if (c.m_Kind == CClauseKind::Transition) {
            rule.m_Target = c.m_Target.m_Index;
            r.m_Transitions.push_back(std::move(rule));
        } else if (c.m_Kind == CClauseKind::Action) {
            r.m_Actions.push_back(std::move(rule));
        }
    }
    return r;
}

// Returns null for numbers outside 1..m_Inputs.size() rather than indexing out of range.
const CInputDecl* InputAt(const CTypeDecl& type, int n) {
    return n >= 1 && static_cast<size_t>(n) <= type.m_Inputs.size() ? &type.m_Inputs[static_cast<size_t>(n - 1)]
                                                                     : nullptr;
}

// Why a conjunction can never hold, or "" when it can. Two inputs of one
// object contradict when one needs the value k and the other a value other
// than k (a different key, or k negated), unless both start as true: then
// the conjunction holds until the object first reports.
std::string Contradiction(const CTypeDecl& type, const std::vector<int>& all) {
    // Inputs of a monitor type are never compared, so a monitor type never gets a contradiction.
    if (type.m_Monitor) return "";  // the monitor's inputs are not bound to objects
    // Compares every pair and returns the first contradiction found.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            const CInputDecl* a = InputAt(type, all[i]);
            const CInputDecl* b = InputAt(type, all[j]);
            // Pairs are skipped when an input is unknown, when it is the same declaration, when
            // its object index is 0, or when the two inputs belong to different objects.
            if (!a || !b || a == b || a->m_Object.m_Index == 0 || a->m_Object.m_Index != b->m_Object.m_Index)
                continue;
            // Example: Hi2 and Lo2 both start true, so "Hi2 & Lo2" is accepted.
            if (a->m_Initial && b->m_Initial) continue;
            // Two negated inputs never exclude each other; both hold at any third value.
            if (a->m_Negated && b->m_Negated) continue;
            // One plain and one negated input clash only on the same key. NotHi (not 1) with Lo
            // (0) passes, while NotHi with Hi (1) is reported.
            if (a->m_Negated != b->m_Negated) {
                if (a->m_Key != b->m_Key) continue;
                return "'" + a->m_Name + "' and '" + b->m_Name + "' are never true together: one needs object '" +
                       a->m_Object.m_Name + "' at " + std::to_string(a->m_Key) + ", the other not";
            }
            // Two plain inputs with different keys clash. Hi (key 1) with Lo (key 0) gives "(1 and
            // 0)".
            if (a->m_Key == b->m_Key) continue;
            return "'" + a->m_Name + "' and '" + b->m_Name + "' are never true together: they need different values of object '" +
                   a->m_Object.m_Name + "' (" + std::to_string(a->m_Key) + " and " + std::to_string(b->m_Key) + ")";
        }
    return "";
}


// Values an object of a type takes, where that set is known and closed.
bool KnownValues(int type, std::vector<std::string>& texts) {
    // For the listed type codes, `texts` is indexed by key value, and an empty entry means no
    // state at that value. For any other code nothing is known and no key warning is given.
    switch (type) {
        case kTypeDI: case kTypeTI: case kTypeCNT: case kTypeECNT: case kTypeAL: case kTypeSWIP: case kTypeSTR:
            texts = KeyTexts(type);
            return true;
        default:
            return false;
    }
}

}  // namespace

void Check(const CTypeDecl& type, std::vector<CDiagnostic>& out) {
    const int states = static_cast<int>(type.m_States.size());
    // Slot 0 is unused so that 1-based state numbers index directly; `next` uses the same layout.
    std::vector<StateRules> rules(static_cast<size_t>(states) + 1);
    std::vector<std::vector<int>> next(static_cast<size_t>(states) + 1);  // transitions that can fire
    std::set<int> usedInputs, usedOutputs;
    for (int s = 1; s <= states; ++s) {
        StateRules& r = rules[static_cast<size_t>(s)];
        r = RulesOf(type, s, out);
        usedInputs.insert(r.m_UsedInputs.begin(), r.m_UsedInputs.end());
        usedOutputs.insert(r.m_UsedOutputs.begin(), r.m_UsedOutputs.end());
        // conditions that can never hold
        std::vector<std::vector<bool>> possible;  // per transition, per conjunction
        // Transitions are listed before actions, so possible[j] for j below the transition count
        // belongs to m_Transitions[j]. The shadowing loop relies on this.
        for (Rule* rule : [&] {
                 std::vector<Rule*> all;
                 for (Rule& t : r.m_Transitions) all.push_back(&t);
                 for (Rule& a : r.m_Actions) all.push_back(&a);
                 return all;
             }()) {
            bool any = false;
            std::vector<bool> each;
            for (size_t c = 0; c < rule->m_All.size(); ++c) {
                const std::string why = Contradiction(type, rule->m_All[c]);
                each.push_back(why.empty());
                any = any || why.empty();
                if (!why.empty())
                    out.push_back({rule->m_AllPos[c], CSeverity::Error, "this condition can never hold: " + why});
            }
            (void)any;
            possible.push_back(each);
        }
        // transitions that can never fire: every condition that can hold
        // needs all the inputs of a condition of an earlier transition
        for (size_t j = 0; j < r.m_Transitions.size(); ++j) {
            const Rule& t = r.m_Transitions[j];
            bool canHold = false, shadowed = true;
            size_t by = 0;
            for (size_t c = 0; c < t.m_All.size(); ++c) {
                // Conjunctions that can never hold are ignored; they neither need covering nor can
                // cover.
                if (!possible[j][c]) continue;
                canHold = true;
                bool covered = false;
                for (size_t i = 0; i < j && !covered; ++i)
                    for (size_t d = 0; d < r.m_Transitions[i].m_All.size() && !covered; ++d)
                        if (possible[i][d] && Subset(r.m_Transitions[i].m_Sorted[d], t.m_Sorted[c])) {
                            covered = true;
                            // by is a 1-based index so that 0 can mean "none yet". Across
                            // conjunctions it keeps the earliest covering transition: with "Over
                            // -> Z", "Lo -> Z", then "Lo & NotHi | Over & NotHi", it names the
                            // Over line.
                            if (by == 0 || i + 1 < by) by = i + 1;
                        }
                if (!covered) shadowed = false;
            }
            // A transition with no conjunction that can hold is neither reported here nor added to
            // `next`.
            if (!canHold) continue;  // already reported
            if (shadowed) {
                const Rule& earlier = r.m_Transitions[by - 1];
                const std::string target = t.m_Target >= 1 && t.m_Target <= states ? StateLabel(type, t.m_Target) : "?";
                const std::string before =
                    earlier.m_Target >= 1 && earlier.m_Target <= states ? StateLabel(type, earlier.m_Target) : "?";
                out.push_back({t.m_Pos, CSeverity::Error,
                               "the transition to " + target + " can never fire: the earlier transition to " + before +
                                   " (line " + std::to_string(earlier.m_Pos.m_Line) + ") fires whenever it could"});
                // A shadowed transition is left out of `next`, so a state reached only through it
                // is reported as not reached.
                continue;
            }
            // (a target outside the table is reported above; it is still a way out)
            next[static_cast<size_t>(s)].push_back(t.m_Target);
        }
    }
    // states not reached from state 1
    if (states >= 1) {
        // Depth-first search from state 1 along the transitions that can fire; targets outside
        // 1..states are ignored.
        std::vector<bool> reached(static_cast<size_t>(states) + 1, false);
        std::vector<int> todo{1};
        reached[1] = true;
        while (!todo.empty()) {
            const int s = todo.back();
            todo.pop_back();
            for (int t : next[static_cast<size_t>(s)])
                if (t >= 1 && t <= states && !reached[static_cast<size_t>(t)]) {
                    reached[static_cast<size_t>(t)] = true;
                    todo.push_back(t);
                }
        }
        for (int s = 1; s <= states; ++s) {
            const CStateDecl& d = type.m_States[static_cast<size_t>(s - 1)];
            if (!reached[static_cast<size_t>(s)])
                out.push_back({d.m_Pos, CSeverity::Warning,
                               "state " + StateLabel(type, s) + " is not reached from the first state"});
            const std::vector<int>& n = next[static_cast<size_t>(s)];
            // A state with no transitions, or whose transitions all lead back to itself, has no
            // way out. For example, state A with only "Lo -> A" is reported.
            if (std::none_of(n.begin(), n.end(), [&](int t) { return t != s; }))
                out.push_back({d.m_Pos, CSeverity::Warning, "state " + StateLabel(type, s) + " has no way out"});
        }
    }
    for (size_t n = 1; n <= type.m_Inputs.size(); ++n) {
        const CInputDecl& in = type.m_Inputs[n - 1];
        // Unnamed inputs are never reported as unused.
        if (!in.m_Name.empty() && !usedInputs.count(static_cast<int>(n)))
            out.push_back({in.m_Pos, CSeverity::Warning, "input '" + in.m_Name + "' is never used"});
        // Key values are checked only for inputs bound to an object, and never in a monitor type.
        if (type.m_Monitor || in.m_Object.m_Index == 0) continue;
        // m_Object.m_Index is 1-based; 0 was skipped above.
        const CObjectDecl& o = type.m_Objects[static_cast<size_t>(in.m_Object.m_Index - 1)];
        std::vector<std::string> texts;
        if (!KnownValues(o.m_Number, texts)) continue;
        // 0 is every such object's value before it has a state ("none").
        const bool taken = in.m_Key == 0 || (in.m_Key > 0 && static_cast<size_t>(in.m_Key) < texts.size() &&
                                             !texts[static_cast<size_t>(in.m_Key)].empty());
        if (!taken) {
            std::string known;
            for (size_t v = 0; v < texts.size(); ++v)
                known += (known.empty() ? "" : ", ") + std::to_string(v) + " " + (texts[v].empty() ? "(none)" : texts[v]);
            // The message points at the key itself when the parser recorded its place, otherwise
            // at the input.
            out.push_back({in.m_KeyPos.m_Line ? in.m_KeyPos : in.m_Pos, CSeverity::Warning,
                           "a " + std::string(TypeNameOf(o.m_Number)) + " object never has the value " +
                               std::to_string(in.m_Key) + " (it takes " + known + ")"});
        }
    }
    for (size_t n = 1; n <= type.m_Outputs.size(); ++n) {
        const COutputDecl& o = type.m_Outputs[n - 1];
        if (!o.m_Name.empty() && !usedOutputs.count(static_cast<int>(n)))
            out.push_back({o.m_Pos, CSeverity::Warning, "output '" + o.m_Name + "' is never used"});
    }
    // A stable sort keeps diagnostics at the same place in the order they were produced.
    std::stable_sort(out.begin(), out.end(), [](const CDiagnostic& a, const CDiagnostic& b) {
        return a.m_Pos.m_Line != b.m_Pos.m_Line ? a.m_Pos.m_Line < b.m_Pos.m_Line : a.m_Pos.m_Column < b.m_Pos.m_Column;
    });
}

// Reads the file twice: as plain text, to find the record head lines, and through CConfigReader,
// for the records. If either read fails, the result is false.
bool CheckConfig(const CTypeDecl& type, const std::string& config, std::vector<CFileDiagnostic>& out,
                 std::string& error) {
    const std::optional<std::string> text = ReadWholeFile(config);
    CConfigReader reader;
    if (!text || !reader.Open(config)) {
        error = "cannot read " + config;
        return false;
    }
    // Line numbers of the record heads, in order.
    std::vector<int> heads;
    {
        int line = 0;
        size_t pos = 0;
        // Using `<=` also visits the text after the last newline, so a file without a trailing
        // newline still has its last line counted; lines are 1-based.
        while (pos <= text->size()) {
            size_t end = text->find('\n', pos);
            if (end == std::string::npos) end = text->size();
            ++line;
            if (LineClass(text->substr(pos, end - pos)) == 1) heads.push_back(line);
            pos = end + 1;
        }
    }
    struct Record {
        std::string keyword, name;
        std::vector<std::string> lines;
        int line = 0;
    };
    std::vector<Record> records;
    std::map<std::string, int> types;  // object name -> type code
    for (;;) {
        Record r;
        if (reader.NextRecord(r.keyword, r.name, r.lines) < 0) break;
        r.line = records.size() < heads.size() ? heads[records.size()] : 0;
        // emplace keeps the first type when an object name appears in more than one record.
        types.emplace(r.name, TypeCodeOf(r.keyword));
        records.push_back(std::move(r));
    }
    for (const Record& r : records) {
        if (r.keyword != "VFSM" || r.lines.empty()) continue;
        const std::vector<std::string> first = SplitWords(r.lines[0]);
        // For a line such as "Type = Belt", the words are Type, =, Belt. Records of other types
        // are skipped.
        if (first.size() < 3 || first[0] != "Type" || CleanValue(first[2]) != type.m_Name) continue;
        const CPos pos{r.line, 1};
        // Counts the lines after the Type line. A count that differs is reported, and the pairs up
        // to the shorter count are still checked.
        const size_t items = r.lines.size() - 1;
        if (items != type.m_Objects.size())
            out.push_back({config, {pos, CSeverity::Error,
                                    "state machine '" + r.name + "' names " + std::to_string(items) +
                                        " objects; type '" + type.m_Name + "' has " +
                                        std::to_string(type.m_Objects.size())}});
        for (size_t i = 1; i < r.lines.size() && i <= type.m_Objects.size(); ++i) {
            const std::vector<std::string> w = SplitWords(r.lines[i]);
            const CPos at{r.line ? r.line + static_cast<int>(i) + 1 : 0, 1};
            if (w.size() < 3) continue;  // the loader reports it
            const std::string object = CleanValue(w[2]);
            const CObjectDecl& decl = type.m_Objects[i - 1];
            // The lookup is by the names of all records, not only VFSM ones.
            auto it = types.find(object);
            if (it == types.end()) {
                out.push_back({config, {at, CSeverity::Error,
                                        "state machine '" + r.name + "': object '" + object + "' (for '" +
                                            decl.m_Name + "') does not exist"}});
                continue;
            }
            // The type is compared only when the declared type number is within 1..kTypeCount-1.
            if (decl.m_Number >= 1 && decl.m_Number < kTypeCount && it->second != decl.m_Number)
                out.push_back({config, {at, CSeverity::Error,
                                        "state machine '" + r.name + "': object '" + object + "' is a " +
                                            TypeNameOf(it->second) + "; '" + decl.m_Name + "' must be a " +
                                            TypeNameOf(decl.m_Number)}});
        }
    }
    return true;
}

int CCheckResult::Errors() const {
    return static_cast<int>(std::count_if(m_Diagnostics.begin(), m_Diagnostics.end(),
                                          [](const CDiagnostic& d) { return d.m_Severity == CSeverity::Error; }));
}
// Anything that is not an Error counts as a warning.
int CCheckResult::Warnings() const { return static_cast<int>(m_Diagnostics.size()) - Errors(); }

CCheckResult CheckText(const std::string& text) {
    CCheckResult result;
    // On a parse failure, the result holds only the parse diagnostics, m_Built stays false and
    // m_Files is left as it was.
    if (!Parse(text, result.m_Type, result.m_Diagnostics)) return result;
    std::vector<CDiagnostic> built;
    // Build's diagnostics go to their own list and are appended after Check. The final stable sort
    // then merges parse, check and build diagnostics into line order.
    result.m_Built = Build(result.m_Type, result.m_Files, built);
    Check(result.m_Type, result.m_Diagnostics);
    result.m_Diagnostics.insert(result.m_Diagnostics.end(), built.begin(), built.end());
    std::stable_sort(result.m_Diagnostics.begin(), result.m_Diagnostics.end(),
                     [](const CDiagnostic& a, const CDiagnostic& b) {
                         return a.m_Pos.m_Line != b.m_Pos.m_Line ? a.m_Pos.m_Line < b.m_Pos.m_Line
                                                                 : a.m_Pos.m_Column < b.m_Pos.m_Column;
                     });
    return result;
}

}  // namespace rn::vfsm
