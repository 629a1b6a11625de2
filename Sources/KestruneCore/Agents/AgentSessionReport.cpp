/*
 * Pulls a session id out of the text an agent program's hook hands over, choosing the JSON shape
 * by the kind of agent. sessionID() dispatches to the per-program readers, which parse through
 * object() and string() and let an id out only after isSessionID() accepts it. Malformed JSON,
 * missing keys and wrong types come back as nullopt, not as exceptions. parseFiled() separately
 * splits a status token line from the report below it.
 */
#include "Agents/AgentSessionReport.h"

#include <nlohmann/json.hpp>

#include "Agents/AgentStatusFile.h"

namespace kestrune::AgentSessionReport {

namespace {

std::optional<nlohmann::json> object(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// The pointer leads into the JSON value, so callers copy the string before their local `json` goes
// away.
const std::string* string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Leading blanks are skipped, then the match is exact and case-sensitive.
bool startsWithTitlePrompt(const nlohmann::json& message) {
    if (!message.is_string()) return false;
    std::string_view text = message.get_ref<const std::string&>();
    size_t start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && text.substr(start).starts_with(codexTitlePrompt);
}

}  // namespace

// Text whose first line is not a token comes back whole as the report with an empty token, so an
// untokened JSON report is not cut at its first newline.
Filed parseFiled(std::string_view text) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos || !AgentStatusFile::isToken(text.substr(0, lf))) return {{}, std::string(text)};
    return {std::string(text.substr(0, lf)), std::string(text.substr(lf + 1))};
}

bool isSessionID(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::optional<CodexTurn> codexTurnComplete(std::string_view payload) {
    auto json = object(payload);
    if (!json) return std::nullopt;
    const std::string* type = string(*json, "type");
    const std::string* thread = string(*json, "thread-id");
    if (!type || *type != "agent-turn-complete" || !thread || !isSessionID(*thread)) return std::nullopt;
    CodexTurn turn{*thread, std::nullopt, false};
    if (const std::string* id = string(*json, "turn-id")) turn.turnID = *id;
    // One matching message is enough to mark the turn; a missing or non-array list leaves it an
    // ordinary turn.
    if (auto messages = json->find("input-messages"); messages != json->end() && messages->is_array())
        for (const auto& message : *messages)
            if (startsWithTitlePrompt(message)) turn.isTitleTurn = true;
    return turn;
}

std::optional<std::string> claudeSessionID(std::string_view hookInput) {
    auto json = object(hookInput);
    if (!json) return std::nullopt;
    const std::string* id = string(*json, "session_id");
    if (!id || !isSessionID(*id)) return std::nullopt;
    return *id;
}

std::optional<std::string> opencodeSessionID(std::string_view report) {
    auto json = object(report);
    if (!json) return std::nullopt;
    const std::string* id = string(*json, "sessionID");
    if (!id || !isSessionID(*id)) return std::nullopt;
    return *id;
}

std::optional<std::string> sessionID(AgentPane::Kind kind, std::string_view report) {
    switch (kind) {
        case AgentPane::Kind::claude: return claudeSessionID(report);
        case AgentPane::Kind::codex:
            if (auto turn = codexTurnComplete(report)) {
                // A title turn stops here instead of falling through to the hook shape below.
                if (turn->isTitleTurn) return std::nullopt;
                return turn->threadID;
            }
            // codex's own lifecycle hooks take claude's shape.
            return claudeSessionID(report);
        case AgentPane::Kind::opencode: return opencodeSessionID(report);
        default: return std::nullopt;
    }
}

}  // namespace kestrune::AgentSessionReport
