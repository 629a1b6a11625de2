/*
 * Builds model arguments for each agent program and edits them inside an existing command line.
 * rewriting() and currentToken() share one path: modelFlag() gives the flag to look for,
 * standaloneFlagOccurrence() finds it outside quotes, and modelSpanEnd() measures how far its
 * value reaches. Positions are byte offsets into the command, passed from one scanning helper to
 * the next. Argument strings start with a space so that they can be appended to a command
 * directly.
 */
#include "Agents/AgentModels.h"

#include "Agents/AgentText.h"
#include "Support/Unicode.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

namespace AgentModels {

using Kind = AgentPane::Kind;

namespace {

// An empty result marks a kind without a model flag; rewriting() then returns the command
// unchanged and currentToken() returns nothing. The kinds listed must agree with supportsModel()
// and arguments().
std::string_view modelFlag(Kind kind) {
    switch (kind) {
    case Kind::claude: return "--model";
    case Kind::opencode:
    case Kind::codex:
    case Kind::kimi:
    case Kind::grok: return "-m";
    default: return {};
    }
}

std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

const Option& defaultOption() {
    static const Option option{"Default", ""};
    return option;
}

bool supportsModel(Kind kind) {
    return kind == Kind::opencode || kind == Kind::claude || kind == Kind::codex || kind == Kind::kimi || kind == Kind::grok;
}

// Every list starts with the default option, whose empty token makes arguments() return an empty
// string.
const std::vector<Option>& presets(Kind kind) {
    static const std::vector<Option> plain{defaultOption()};
    static const std::vector<Option> claude{
        defaultOption(), {"Opus", "opus"}, {"Sonnet", "sonnet"}, {"Haiku", "haiku"}, {"Fable", "fable"}};
    // These tokens are effort levels, not model ids; arguments() and modelName() translate them.
    static const std::vector<Option> codex{defaultOption(), {"gpt-5.5 · low", "low"}, {"gpt-5.5 · xhigh", "xhigh"}};
    static const std::vector<Option> grok{defaultOption(), {"grok-4.5", "grok-4.5"}};
    switch (kind) {
    case Kind::claude: return claude;
    case Kind::codex: return codex;
    case Kind::grok: return grok;
    default: return plain;
    }
}

std::string arguments(Kind kind, std::string_view model) {
    const std::string m = unicode::trimmed(model);
    // A blank model means no argument at all, which rewriting() takes as a request to remove the
    // flag.
    if (m.empty()) return {};
    switch (kind) {
    case Kind::claude: return " --model " + shellQuotedIfUnsafe(m);
    case Kind::opencode:
    case Kind::kimi:
    case Kind::grok: return " -m " + shellQuotedIfUnsafe(m);
    case Kind::codex:
        // An effort preset expands to two options: "low" gives -m gpt-5.5 followed by -c and the
        // quoted setting model_reasoning_effort="low".
        if (m == "low" || m == "xhigh") return " -m gpt-5.5 -c " + shellQuoted("model_reasoning_effort=\"" + m + "\"");
        return " -m " + shellQuotedIfUnsafe(m);
    default: return {};
    }
}

std::string modelName(Kind kind, std::string_view token) {
    const std::string t = unicode::trimmed(token);
    if (kind == Kind::codex && (t == "low" || t == "xhigh")) return "gpt-5.5";
    return t;
}

// Returns the start and end offsets of the first match that is a whole word. With the flag
// --model, the word --model-x is rejected because no space or end of text follows the match.
std::optional<std::pair<size_t, size_t>> standaloneFlagOccurrence(std::string_view flag, std::string_view command) {
    bool single = false, dbl = false;
    for (size_t i = 0; i < command.size(); ++i) {
        if (!single && !dbl && command.substr(i, flag.size()) == flag) {
            const size_t end = i + flag.size();
            const bool startOK = i == 0 || command[i - 1] == ' ';
            const bool endOK = end == command.size() || command[end] == ' ';
            if (startOK && endOK) return std::pair{i, end};
        }
        // Each quote mark toggles only outside the other kind, so an apostrophe within double
        // quotes opens nothing.
        const char c = command[i];
        if (c == '\'' && !dbl) single = !single;
        else if (c == '"' && !single) dbl = !dbl;
    }
    return std::nullopt;
}

size_t skipWhitespace(size_t index, std::string_view command) {
    while (index < command.size() && command[index] == ' ') ++index;
    return index;
}

// Stops at the space after the word or at the end of the command; an unclosed quote therefore runs
// to the end.
size_t skipToken(size_t index, std::string_view command) {
    bool single = false, dbl = false;
    for (; index < command.size(); ++index) {
        const char c = command[index];
        if (c == ' ' && !single && !dbl) break;
        if (c == '\'' && !dbl) single = !single;
        else if (c == '"' && !single) dbl = !dbl;
    }
    return index;
}

// The end offset excludes the space after the value. For codex, a -c word directly after the model
// and its own value belong to the span, since an effort preset writes both and they must be
// replaced together.
size_t modelSpanEnd(std::pair<size_t, size_t> flag, std::string_view command, Kind kind) {
    const size_t e = skipToken(skipWhitespace(flag.second, command), command);
    if (kind != Kind::codex) return e;
    const size_t p = skipWhitespace(e, command);
    if (command.substr(p, 2) == "-c" && (p + 2 == command.size() || command[p + 2] == ' '))
        return skipToken(skipWhitespace(p + 2, command), command);
    return e;
}

std::string rewriting(std::string_view command, Kind kind, std::string_view model) {
    const std::string_view flag = modelFlag(kind);
    if (flag.empty()) return std::string(command);
    const std::string args = arguments(kind, model);
    // The leading space is dropped because the text before the flag already ends with one.
    const std::string replacement(trimSpacesAndTabs(args));
    auto found = standaloneFlagOccurrence(flag, command);
    if (!found) return std::string(command) + args;
    size_t start = found->first;
    size_t end = modelSpanEnd(*found, command, kind);
    if (!replacement.empty())
        return std::string(command.substr(0, start)) + replacement + std::string(command.substr(end));
    // Removal takes one neighbouring space along, preferably the one before: "claude --model opus
    // --x" becomes "claude --x". A flag at the very start takes the space after it instead.
    if (start > 0 && command[start - 1] == ' ') --start;
    else if (end < command.size() && command[end] == ' ') ++end;
    return std::string(command.substr(0, start)) + std::string(command.substr(end));
}

std::optional<std::string> currentToken(std::string_view command, Kind kind) {
    const std::string_view flag = modelFlag(kind);
    if (flag.empty()) return std::nullopt;
    auto found = standaloneFlagOccurrence(flag, command);
    if (!found) return std::nullopt;
    std::string_view value = trimSpacesAndTabs(command.substr(found->second, modelSpanEnd(*found, command, kind) - found->second));
    while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
    // A flag with no value after it counts as no selection.
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::string slug(std::string_view text) {
    const std::string dashed = agenttext::replacingNonAlphanumerics(unicode::lowercased(text), "-");
    std::string out;
    // Dropping empty pieces merges repeated dashes and strips those at the ends: "GPT 5.5!"
    // becomes "gpt-5-5".
    for (const auto& piece : agenttext::splitDroppingEmpty(dashed, '-')) {
        if (!out.empty()) out += '-';
        out += piece;
    }
    return out;
}

}  // namespace AgentModels

namespace AgentAutonomy {

std::string arguments(AgentPane::Kind kind) {
    switch (kind) {
    case AgentPane::Kind::opencode: return " --auto";
    case AgentPane::Kind::claude: return " --dangerously-skip-permissions";
    case AgentPane::Kind::codex: return " --dangerously-bypass-approvals-and-sandbox";
    case AgentPane::Kind::kimi: return " --yolo";
    case AgentPane::Kind::grok: return " --always-approve";
    default: return {};
    }
}

}  // namespace AgentAutonomy

}  // namespace kestrune
