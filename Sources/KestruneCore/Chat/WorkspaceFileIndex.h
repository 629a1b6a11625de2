#pragma once
// "@" mention rows, and the breadth-first list of a workspace's files with its query filter.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Chat/ComposerState.h"

namespace kestrune {

struct MentionCompletion {
    std::string id;
    PillKind kind = PillKind::file;
    std::string title;
    std::string subtitle;
    std::string payload;
    // "@" + payload for a file, "@" + title otherwise.
    std::string token() const { return "@" + (kind == PillKind::file ? payload : title); }
    bool operator==(const MentionCompletion&) const = default;
};

namespace WorkspaceFileIndex {
// Paths relative to the root, level by level in name order, hidden entries and links left out.
std::vector<std::string> files(const std::filesystem::path& root, size_t limit);
// File-name prefix matches first, then paths containing the query; at most `limit`.
std::vector<std::string> filter(const std::vector<std::string>& paths, std::string_view query, size_t limit);
}  // namespace WorkspaceFileIndex

namespace MentionExpander {
// The pane names mentioned as "@name" in the text, each once, in order of first mention.
std::vector<std::string> matches(std::string_view text, const std::vector<std::string>& paneNames);
}  // namespace MentionExpander

}  // namespace kestrune
