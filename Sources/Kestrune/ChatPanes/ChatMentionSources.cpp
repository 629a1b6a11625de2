/*
 * Builds the rows for an "@" mention by asking three sources in a fixed order: files, panes,
 * memories. Files and memories are loaded on first use and then filtered from the caches until
 * resetCaches() drops them, while panes come in fresh with each call. The "file-", "pane-" and
 * "mem-" prefixes keep row ids from different sources apart.
 */
#include "ChatPanes/ChatMentionSources.h"

#include "Memory/MemoryServerConfig.h"
#include "MemoryGraph/MemoryDBReader.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace fs = std::filesystem;

ChatMentionSources::ChatMentionSources(fs::path workspaceRoot, std::string memoryDBPath)
    : workspaceRoot_(std::move(workspaceRoot)), memoryDBPath_(std::move(memoryDBPath)) {}

std::string ChatMentionSources::defaultMemoryDBPath() {
    const fs::path config = MemoryServerConfig::defaultURL();
    if (auto loaded = MemoryServerConfig::load(config); loaded && !loaded->dbPath.empty()) return loaded->dbPath;
    return (config.parent_path() / "memory.db").string();
}

void ChatMentionSources::resetCaches() {
    fileCache_.reset();
    memoryCache_.reset();
}

std::vector<MentionCompletion> ChatMentionSources::completions(const std::string& query,
                                                               const std::vector<ChatPaneRef>& panes) {
    std::vector<MentionCompletion> out;
    if (!fileCache_) fileCache_ = WorkspaceFileIndex::files(workspaceRoot_, 2000);
    for (const auto& path : WorkspaceFileIndex::filter(*fileCache_, query, 8))
        out.push_back({"file-" + path, PillKind::file, fs::path(path).filename().string(), path, path});

    // Names are compared in lower case on both sides. An empty query skips the test, so the first
    // four panes and memories are offered.
    const std::string lowered = unicode::lowercased(query);
    size_t panesTaken = 0;
    for (const auto& p : panes) {
        if (panesTaken == 4) break;
        if (!lowered.empty() && unicode::lowercased(p.name).find(lowered) == std::string::npos) continue;
        // The row carries the pane's id, not its screen text; nothing is read from the pane here.
        out.push_back({"pane-" + p.id, PillKind::pane, p.name, "pane \u2014 recent screen at send", p.id});
        ++panesTaken;
    }

    std::error_code ec;
    // Tested on each call, before the cache: without a database file the rows end with the panes,
    // and one created later is picked up. The error_code overload reports a failed check as false
    // instead of throwing.
    if (!fs::exists(memoryDBPath_, ec)) return out;
    if (!memoryCache_) memoryCache_ = MemoryDBReader::read(memoryDBPath_);
    size_t memoriesTaken = 0;
    for (const auto& n : memoryCache_->nodes) {
        if (memoriesTaken == 4) break;
        if (!lowered.empty() && unicode::lowercased(n.label).find(lowered) == std::string::npos) continue;
        // A memory without a body hands over its label as the content.
        out.push_back({"mem-" + n.id, PillKind::memory, n.label, "memory", n.detail.body.value_or(n.label)});
        ++memoriesTaken;
    }
    return out;
}

}  // namespace kestrune
