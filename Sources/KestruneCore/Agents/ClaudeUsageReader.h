#pragma once
// Totals the tokens of one Claude Code session from its transcript.
#include <deque>
#include <filesystem>
#include <map>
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
    struct Record {
        std::string model;
        ModelTokens tokens;
        // The reply it belongs to (its message id, else its request id); empty when it names none.
        std::string reply;
    };
    // One transcript line: the model and its counts, or nothing.
    static std::optional<Record> parse(const std::string& line);

    // How many recent replies are remembered to merge their lines; a reply's lines come together.
    static constexpr size_t kRecentReplies = 256;

private:
    void count(const Record& record);

    std::filesystem::path transcriptURL_;
    AppendedLines lines_;
    TokenUsage accumulated_;
    // claude writes a line per content block of a reply, each with the reply's usage: a reply
    // counts once, with the counts of its latest line.
    std::map<std::string, Record> counted_;
    std::deque<std::string> countedOrder_;
};

}  // namespace kestrune
