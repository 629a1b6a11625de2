#pragma once
// What each pane kind offers in chat mode: command files, images, built-in commands, context
// reports and model choice.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "Chat/ChatCommands.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

struct AgentChatCapabilities {
    // Where the agent keeps its slash-command files: the folders to search for a working folder.
    // Absent when it has none.
    using CommandFolders = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& workingDirectory)>;

    std::optional<CommandFolders> nativeCommands;
    bool readsImages = false;
    std::vector<BuiltinChatCommand> builtinCommands;
    bool supportsContext = true;
    bool supportsModel = true;

    static AgentChatCapabilities forKind(AgentPane::Kind kind);
};

}  // namespace kestrune
