#pragma once
// Totals the tokens of one Kimi session from its wire file.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "Agents/UsageReader.h"

namespace kestrune {

class KimiUsageReader : public UsageReader {
public:
    explicit KimiUsageReader(std::filesystem::path wireURL) : wireURL_(std::move(wireURL)) {}

    const std::filesystem::path& wireURL() const { return wireURL_; }
    TokenUsage read() override;

    // <sessionsRoot>/<any>/<sessionID>/agents/main/wire.jsonl, the first that exists.
    static std::optional<std::filesystem::path> kimiWireURL(const std::string& sessionID,
                                                            const std::filesystem::path& sessionsRoot);

private:
    static std::optional<std::pair<std::string, ModelTokens>> parse(const std::string& line);

    std::filesystem::path wireURL_;
    AppendedLines lines_;
    TokenUsage accumulated_;
};

}  // namespace kestrune
