/*
 * Maps a pane kind to the chat features it offers, starting from the struct's defaults and
 * changing only what differs for that kind.
 */
#include "Chat/AgentChatCapabilities.h"

#include "Support/Paths.h"

namespace kestrune {

AgentChatCapabilities AgentChatCapabilities::forKind(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    AgentChatCapabilities c;
    switch (kind) {
    case K::claude:
        c.nativeCommands = [](const std::filesystem::path& workingDirectory) {
            return std::vector<std::filesystem::path>{paths::expandTilde("~/.claude/commands"),
                                                      workingDirectory / ".claude" / "commands"};
        };
        c.readsImages = true;
        c.builtinCommands = BuiltinChatCommand::claude();
        break;
    case K::kimi:
        c.readsImages = true;
        c.supportsContext = false;
        break;
    case K::opencode:
    case K::codex:
    case K::grok: break;
    // A kind without a case of its own keeps context support but offers no model choice.
    default: c.supportsModel = false; break;
    }
    return c;
}

}  // namespace kestrune
