#pragma once
// Totals the tokens of one Claude Code session from its transcript.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "Agents/UsageReader.h"

namespace kestrune {

class ClaudeUsageReader : public UsageReader {
public:
    explicit ClaudeUsageReader(std::filesystem::path transcriptURL) : transcriptURL_(std::move(transcriptURL)) {}

    const std::filesystem::path& transcriptURL() const { return transcriptURL_; }
    TokenUsage read() override;

    // <projectsRoot>/<project slug of cwd>/<sessionID>.jsonl; the file need not exist.
    static std::filesystem::path claudeTranscriptURL(const std::string& cwd, const std::string& sessionID,
                                                     const std::filesystem::path& projectsRoot);
    // One transcript line: the model and its counts, or nothing.
    static std::optional<std::pair<std::string, ModelTokens>> parse(const std::string& line);

private:
    std::filesystem::path transcriptURL_;
    AppendedLines lines_;
    TokenUsage accumulated_;
};

}  // namespace kestrune
