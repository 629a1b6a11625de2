/*
 * Holds the result types that tell a composer how to act on a line, together with the routing and
 * completion entry points. A caller passes the line to route(), switches on the returned kind and
 * reads just the member that belongs to it.
 */
#pragma once
// Decides what a submitted composer line is: an application command, a model request, an
// agent built-in, or a plain message.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Chat/AgentChatCapabilities.h"
#include "Chat/ChatCommands.h"

namespace kestrune {

// The default value is a list request with no name, which is what a bare "/model" yields. With
// unknown, the name is kept as typed so that the caller can report it.
struct ModelAction {
    enum class Kind { switchTo, unknown, list };
    Kind kind = Kind::list;
    std::string name;  // switchTo and unknown
    bool operator==(const ModelAction&) const = default;
};

// A tagged record in which members not belonging to kind keep their defaults. Build values through
// the factories: the defaulted equality compares every member, so a stray value in an unused one
// would make two equal actions differ. The terminal value is mere filler unless kind is app.
struct ChatCommandAction {
    enum class Kind { app, model, builtin, passthrough };
    Kind kind = Kind::passthrough;
    AppChatCommand app = AppChatCommand::terminal;  // app
    ModelAction model;                              // model
    std::string builtin;                            // builtin: the trimmed line
    bool operator==(const ChatCommandAction&) const = default;

    static ChatCommandAction ofApp(AppChatCommand c) { return {Kind::app, c, {}, {}}; }
    static ChatCommandAction ofModel(ModelAction m) { return {Kind::model, AppChatCommand::terminal, std::move(m), {}}; }
    static ChatCommandAction ofBuiltin(std::string line) { return {Kind::builtin, AppChatCommand::terminal, {}, std::move(line)}; }
    static ChatCommandAction passthrough() { return {}; }
};

namespace ChatCommandRouter {
ChatCommandAction route(std::string_view line, const AgentChatCapabilities& capabilities,
                        const std::vector<std::string>& knownModels);
std::vector<AppChatCommand> menuAppCommands(const AgentChatCapabilities& capabilities);
}  // namespace ChatCommandRouter

namespace ChatCommandCompletion {
struct Sections {
    std::vector<AppChatCommand> app;
    std::vector<NativeChatCommand> native;
    std::vector<BuiltinChatCommand> builtin;
};
Sections completions(std::string_view query, const std::vector<AppChatCommand>& app,
                     const std::vector<NativeChatCommand>& native, const std::vector<BuiltinChatCommand>& builtin);
// The limit applies only while nothing has been typed; once there is a query, all matches are
// returned. A list no longer than the limit comes back whole, which also keeps the end iterator in
// range.
template <class T>
std::vector<T> capped(const std::vector<T>& items, std::string_view query, size_t limit) {
    if (!query.empty() || items.size() <= limit) return items;
    return std::vector<T>(items.begin(), items.begin() + static_cast<long>(limit));
}
}  // namespace ChatCommandCompletion

}  // namespace kestrune
