/*
 * Classifies a submitted composer line and builds the command lists offered while typing. route()
 * tests in a fixed order: model requests, then the agent's built-ins, then the application's
 * commands, and whatever is left passes through as a message. menuAppCommands() follows the same
 * precedence, so the menu does not offer an application command that the agent's own built-in
 * would take over.
 */
#include "Chat/ChatCommandRouter.h"

#include <set>

#include "Chat/ChatText.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace ChatCommandRouter {

ChatCommandAction route(std::string_view rawLine, const AgentChatCapabilities& capabilities,
                        const std::vector<std::string>& knownModels) {
    const std::string line = chattext::trimmedHorizontal(rawLine);
    if (line == "/model") return ChatCommandAction::ofModel({ModelAction::Kind::list, {}});
    // The character after the prefix must be a blank, so "/models" is not taken for a model
    // request. The size test comes first because line[6] is read.
    if (line.size() > 6 && line.compare(0, 6, "/model") == 0 && (line[6] == ' ' || line[6] == '\t')) {
        const std::string name = chattext::trimmedHorizontal(std::string_view(line).substr(6));
        // A name holding a blank is taken as prose: "/model is slow today" goes through as a plain
        // message.
        if (name.empty() || name.find_first_of(" \t") != std::string::npos) return ChatCommandAction::passthrough();
        bool accepted = capabilities.supportsModel;
        // A non-empty model list decides alone, by exact match, and overrides supportsModel. The
        // capability flag counts only when no models are known.
        if (!knownModels.empty()) {
            accepted = false;
            for (const auto& m : knownModels) accepted = accepted || m == name;
        }
        return ChatCommandAction::ofModel({accepted ? ModelAction::Kind::switchTo : ModelAction::Kind::unknown, name});
    }
    // Must run before the application lookup, because tokens such as "/usage" can exist in both
    // sets and the agent's own command wins.
    for (const auto& b : capabilities.builtinCommands)
        if (b.token == line) return ChatCommandAction::ofBuiltin(line);
    auto command = appchatcommand::fromRawValue(line);
    if (!command) return ChatCommandAction::passthrough();
    if (*command == AppChatCommand::context && !capabilities.supportsContext) return ChatCommandAction::passthrough();
    return ChatCommandAction::ofApp(*command);
}

std::vector<AppChatCommand> menuAppCommands(const AgentChatCapabilities& capabilities) {
    std::set<std::string> builtins;
    for (const auto& b : capabilities.builtinCommands) builtins.insert(b.token);
    std::vector<AppChatCommand> out;
    for (AppChatCommand c : appchatcommand::allCases()) {
        if (builtins.count(std::string(appchatcommand::rawValue(c)))) continue;
        if (c == AppChatCommand::model && !capabilities.supportsModel) continue;
        if (c == AppChatCommand::context && !capabilities.supportsContext) continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace ChatCommandRouter

namespace ChatCommandCompletion {

namespace {
// Expects a query already in lower case, since only the keys are lowered here. Prefix matches come
// before inner matches, and both groups keep the input order: over the full application list, "n"
// puts "new" ahead of "terminal".
template <class T, class Key>
std::vector<T> ranked(const std::vector<T>& items, const std::string& query, Key key) {
    if (query.empty()) return items;
    std::vector<T> prefix, inside;
    for (const auto& item : items) {
        const std::string k = unicode::lowercased(key(item));
        if (k.rfind(query, 0) == 0)
            prefix.push_back(item);
        else if (k.find(query) != std::string::npos)
            inside.push_back(item);
    }
    prefix.insert(prefix.end(), inside.begin(), inside.end());
    return prefix;
}
std::string withoutSlash(std::string_view s) { return std::string(!s.empty() && s[0] == '/' ? s.substr(1) : s); }
}  // namespace

// Keys are compared without their leading slash, so the query has to come without one too.
Sections completions(std::string_view query, const std::vector<AppChatCommand>& app,
                     const std::vector<NativeChatCommand>& native, const std::vector<BuiltinChatCommand>& builtin) {
    const std::string q = unicode::lowercased(query);
    return Sections{
        ranked(app, q, [](AppChatCommand c) { return withoutSlash(appchatcommand::rawValue(c)); }),
        ranked(native, q, [](const NativeChatCommand& c) { return c.name; }),
        ranked(builtin, q, [](const BuiltinChatCommand& c) { return withoutSlash(c.token); }),
    };
}

}  // namespace ChatCommandCompletion

}  // namespace kestrune
