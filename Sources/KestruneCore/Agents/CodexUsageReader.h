#pragma once
// Reports the tokens of one Codex session from its rollout file. Token-count records carry the
// session's running totals, so the latest one is kept as a snapshot and credited to the model
// the log named last.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "Agents/UsageReader.h"

namespace kestrune {

class CodexUsageReader : public UsageReader {
public:
    static constexpr const char* kDefaultModel = "gpt-5.5";

    explicit CodexUsageReader(std::filesystem::path transcriptURL) : transcriptURL_(std::move(transcriptURL)) {}

    const std::filesystem::path& transcriptURL() const { return transcriptURL_; }
    const std::string& model() const { return model_; }
    TokenUsage read() override;

    // The first file under the sessions folder (hidden entries skipped) whose name ends with
    // "-<sessionID>.jsonl".
    static std::optional<std::filesystem::path> codexRolloutURL(const std::string& sessionID,
                                                                const std::filesystem::path& sessionsRoot);

private:
    std::filesystem::path transcriptURL_;
    AppendedLines lines_;
    TokenUsage snapshot_;
    std::string model_ = kDefaultModel;
};

}  // namespace kestrune
