#pragma once
// The workspace assistant's event vocabulary, the parser of the Claude program's stream for it,
// and the stored conversation records.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

struct AssistantStreamEvent {
    enum class Kind { sessionID, assistantText, assistantTextDelta, toolUse, result };
    Kind kind = Kind::assistantText;
    std::string text;    // session id, text, delta, result text
    std::string name;    // toolUse
    std::string detail;  // toolUse
    bool isError = false;  // result
    bool operator==(const AssistantStreamEvent&) const = default;

    static AssistantStreamEvent of(Kind k, std::string t) { return {k, std::move(t), {}, {}, false}; }
    static AssistantStreamEvent tool(std::string n, std::string d) { return {Kind::toolUse, {}, std::move(n), std::move(d), false}; }
    static AssistantStreamEvent result(std::string t, bool error) { return {Kind::result, std::move(t), {}, {}, error}; }
};

namespace AssistantStreamParser {
std::vector<AssistantStreamEvent> parse(std::string_view line);
// Compact sorted JSON with "/" escaped, cut to 120 bytes (a cut character becomes U+FFFD);
// "" for values that are neither objects nor lists.
std::string detailExcerpt(const Json& value);
}  // namespace AssistantStreamParser

struct AssistantMessage {
    enum class Role { user, assistant, tool, error };
    std::string id;  // upper-case UUID text
    Role role = Role::user;
    std::string text;
    bool operator==(const AssistantMessage&) const = default;
};
bool fromJSON(const Json& j, AssistantMessage& m, const JsonPath& p);
Json toJSON(const AssistantMessage& m);

struct AssistantConversation {
    std::optional<std::string> sessionID;
    std::vector<AssistantMessage> messages;
    std::optional<std::string> brainID;
    bool operator==(const AssistantConversation&) const = default;
};
bool fromJSON(const Json& j, AssistantConversation& c, const JsonPath& p);
Json toJSON(const AssistantConversation& c);

}  // namespace kestrune
