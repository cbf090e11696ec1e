/*
 * Parses the historian's rule text line by line into CRule values and answers which storage policy
 * applies to a qualified attribute name. Parse collects rules into a local list and replaces
 * m_Rules only when every line is good; Load reads a whole file and hands it to Parse. PolicyFor
 * scans the rules from the end so the last matching pattern wins, and NamedAttributes derives
 * attribute codes from the stored rules' patterns.
 */
#include "historian/hist_config.h"

#include <fnmatch.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "net/rtdb_protocol.h"

namespace rn::hist {

namespace {

// Refuses a sign up front, so "-1" and "+1" fail; from_chars must consume the whole text and the
// result must be finite, so "1.5x", "inf" and "nan" are refused.
bool ParseNumber(std::string_view text, double& value) {
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Splits on spaces and tabs only; runs of blanks give no empty tokens, so "  a\tb " yields "a" and
// "b".
std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// One rule line; empty result on success, else what is wrong.
std::string ParseRule(std::string_view line, CRule& rule) {
    // front() needs at least one token; Parse only calls this for lines that have one.
    const std::vector<std::string_view> tokens = Tokens(line);
    rule.m_Pattern = std::string(tokens.front());
    if (rule.m_Pattern.find('=') != std::string::npos)
        return "a rule starts with a pattern on NAME.ATTR, not \"" + rule.m_Pattern + "\"";
    // "off" is accepted only as the single setting; anywhere else the loop below reports it.
    if (tokens.size() == 2 && tokens[1] == "off") {
        rule.m_Policy.m_Store = false;
        return {};
    }
    // The views point into `line`, which outlives this set; a repeated key fails on its second
    // appearance.
    std::set<std::string_view> seen;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token == "off") return "\"off\" stands alone after the pattern";
        const std::size_t eq = token.find('=');
        if (eq == std::string_view::npos)
            return "expected deadband=, min-interval=, max-interval= or off, not \"" +
                   std::string(token) + "\"";
        const std::string_view key = token.substr(0, eq);
        std::string_view value = token.substr(eq + 1);
        if (!seen.insert(key).second) return std::string(key) + " is given twice";
        if (key == "deadband") {
            // A trailing % marks a percentage and is stripped before the number is read, so "2%"
            // gives m_Percent with a deadband of 2; a failed number afterwards aborts the whole
            // parse anyway.
            if (!value.empty() && value.back() == '%') {
                rule.m_Policy.m_Percent = true;
                value.remove_suffix(1);
            }
            if (!ParseNumber(value, rule.m_Policy.m_Deadband))
                return "deadband takes a number, or a percentage like 2%, not \"" +
                       std::string(token.substr(eq + 1)) + "\"";
        } else if (key == "min-interval" || key == "max-interval") {
            // Both interval keys share one parse path and write into their own field by reference.
            double& target = key == "min-interval" ? rule.m_Policy.m_MinInterval
                                                   : rule.m_Policy.m_MaxInterval;
            if (!ParseDuration(value, target))
                return std::string(key) + " takes seconds (or 30s, 5m, 2h, 1d), not \"" +
                       std::string(value) + "\"";
        } else {
            return "unknown setting \"" + std::string(key) + "\"";
        }
    }
    const CPolicy& p = rule.m_Policy;
    // Checked only when both are set, since 0 means none: min 10 with max 5 fails, min 10 alone
    // passes.
    if (p.m_MinInterval > 0 && p.m_MaxInterval > 0 && p.m_MaxInterval < p.m_MinInterval)
        return "max-interval is shorter than min-interval";
    return {};
}

}  // namespace

// A final s, m, h or d multiplies the number and is removed; any other last character leaves the
// text whole for ParseNumber to judge. So "5m" gives 300, "5x" fails, and "m" alone fails as empty
// text.
bool ParseDuration(std::string_view text, double& seconds) {
    double factor = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 's': factor = 1; break;
            case 'm': factor = 60; break;
            case 'h': factor = 3600; break;
            case 'd': factor = 86400; break;
            default: factor = 0; break;
        }
        if (factor != 0) text.remove_suffix(1);
        else factor = 1;
    }
    double value = 0;
    if (!ParseNumber(text, value)) return false;
    seconds = value * factor;
    return true;
}

bool CHistConfig::Parse(std::string_view text, std::string& error) {
    std::vector<CRule> rules;
    int number = 0;
    std::size_t start = 0;
    // `<=` lets empty text and a last line without a newline be read once; the breaks at end ==
    // text.size() stop after the last line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // A carriage return is removed so files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> tokens = Tokens(line);
        // A comment needs # at the start of its first token, so leading blanks are allowed; a #
        // later on a rule line is read as a setting and fails.
        if (tokens.empty() || tokens.front().front() == '#') {
            if (end == text.size()) break;
            continue;
        }
        CRule rule;
        // number counts every line, blank and comment lines included, so errors and m_Line name
        // the line as it stands in the file.
        rule.m_Line = number;
        const std::string wrong = ParseRule(line, rule);
        if (!wrong.empty()) {
            error = "line " + std::to_string(number) + ": " + wrong;
            return false;
        }
        rules.push_back(std::move(rule));
        if (end == text.size()) break;
    }
    // Rules are committed only here, so a failed parse leaves the earlier rules in force.
    m_Rules = std::move(rules);
    return true;
}

bool CHistConfig::Load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Parse's message gains the path in front, giving "PATH: line N: ...".
    if (!Parse(text.str(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

CPolicy CHistConfig::PolicyFor(const std::string& qualifiedName, bool storedByDefault) const {
    // Reverse order makes the last matching rule win; with flags 0, wildcards also match '/' and a
    // leading '.'.
    for (auto it = m_Rules.rbegin(); it != m_Rules.rend(); ++it)
        if (::fnmatch(it->m_Pattern.c_str(), qualifiedName.c_str(), 0) == 0) return it->m_Policy;
    // With no match, only m_Store comes from the caller; every other field keeps its default.
    CPolicy policy;
    policy.m_Store = storedByDefault;
    return policy;
}

std::set<int32_t> CHistConfig::NamedAttributes() const {
    std::set<int32_t> codes;
    for (const CRule& rule : m_Rules) {
        if (!rule.m_Policy.m_Store) continue;
        // The text after the last dot is looked up as an attribute name; only codes above 0 are
        // kept, and rules that are off are skipped before this.
        const std::size_t dot = rule.m_Pattern.rfind('.');
        if (dot == std::string::npos) continue;
        const int32_t code = rtdb::AttributeCodeOfText(std::string_view(rule.m_Pattern).substr(dot + 1));
        if (code > 0) codes.insert(code);
    }
    return codes;
}

}  // namespace rn::hist
