#pragma once
// The assistant tab's arrangement of a transcript: recent exchanges in full, older messages
// behind a count, long runs of tool lines folded.
#include <vector>

#include "Chat/AssistantStream.h"

namespace kestrune::AssistantTranscriptLayout {

struct Block {
    enum class Kind { message, toolRun };
    Kind kind = Kind::message;
    std::vector<size_t> indices;  // one index for a message; ascending positions for a run
    bool operator==(const Block&) const = default;
};

struct Layout {
    size_t collapsedCount = 0;
    std::vector<Block> blocks;
    bool operator==(const Layout&) const = default;
};

// A count below 1 shows one exchange.
Layout partition(const std::vector<AssistantMessage>& messages, int expandedExchanges);

}  // namespace kestrune::AssistantTranscriptLayout

namespace kestrune::AssistantInfo {

struct AttentionItem {
    std::string name, workspace, reason;
};

std::string usageLine(const std::string& name, const std::optional<std::string>& tokensCompact,
                      const std::optional<std::string>& costDisplay);
std::string usageRollupLine(const std::string& workspace, int paneCount, const std::optional<std::string>& tokensCompact,
                            const std::optional<std::string>& costDisplay);
std::string diffLine(const std::string& name, int filesChanged, int insertions, int deletions);
std::string digestLine(const std::string& name, const std::optional<std::string>& digest);
std::string attentionLines(const std::vector<AttentionItem>& items);
std::string sessionsLines(const std::string& workspace, const std::vector<std::string>& titles);

}  // namespace kestrune::AssistantInfo
