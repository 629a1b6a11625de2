#pragma once
// The rows a chat pane's composer offers after "@": workspace files, the window's other panes and
// the agents' stored memories. The file list and the memory graph are kept between keystrokes of
// one token; the composer drops both when a new token starts. GUI thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Chat/WorkspaceFileIndex.h"
#include "Memory/MemoryGraph.h"

namespace kestrune {

struct ChatPaneRef {
    std::string id;
    std::string name;
    std::string status;
    bool operator==(const ChatPaneRef&) const = default;
};

class ChatMentionSources {
public:
    ChatMentionSources(std::filesystem::path workspaceRoot, std::string memoryDBPath);

    // The database the memory server's configuration names, or "memory.db" beside that file
    // when the configuration is missing or names none.
    static std::string defaultMemoryDBPath();

    // At most 8 files, then 4 panes, then 4 memories.
    std::vector<MentionCompletion> completions(const std::string& query, const std::vector<ChatPaneRef>& panes);
    void resetCaches();

    const std::filesystem::path& workspaceRoot() const { return workspaceRoot_; }
    const std::string& memoryDBPath() const { return memoryDBPath_; }
    bool hasFileCache() const { return fileCache_.has_value(); }
    bool hasMemoryCache() const { return memoryCache_.has_value(); }

private:
    std::filesystem::path workspaceRoot_;
    std::string memoryDBPath_;
    std::optional<std::vector<std::string>> fileCache_;
    std::optional<MemoryGraph> memoryCache_;
};

}  // namespace kestrune
