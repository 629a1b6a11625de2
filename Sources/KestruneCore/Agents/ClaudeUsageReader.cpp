#include "Agents/ClaudeUsageReader.h"

#include <nlohmann/json.hpp>

#include "Agents/SessionDiscovery.h"

namespace kestrune {

TokenUsage ClaudeUsageReader::read() {
    auto batch = lines_.readFrom(transcriptURL_);
    if (batch.reset) accumulated_ = {};
    for (const auto& line : batch.lines)
        if (auto pair = parse(line)) accumulated_.add(pair->first, pair->second);
    return accumulated_;
}

std::filesystem::path ClaudeUsageReader::claudeTranscriptURL(const std::string& cwd, const std::string& sessionID,
                                                              const std::filesystem::path& projectsRoot) {
    return projectsRoot / SessionDiscovery::claudeProjectSlug(cwd) / (sessionID + ".jsonl");
}

std::optional<std::pair<std::string, ModelTokens>> ClaudeUsageReader::parse(const std::string& line) {
    auto parsed = parseJSON(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    JsonPath path;
    ObjectMapper o(*parsed, path);
    std::optional<std::string> type;
    std::optional<Json> message;
    if (!o.mapOptional("type", type) || !o.mapOptional("message", message)) return std::nullopt;
    if (message && !message->is_object()) return std::nullopt;

    std::optional<std::string> model;
    std::optional<Json> usage;
    std::optional<int64_t> input, output, cacheWrite, cacheRead;
    if (message) {
        ObjectMapper m(*message, path.field("message"));
        if (!m.mapOptional("model", model) || !m.mapOptional("usage", usage)) return std::nullopt;
        if (usage) {
            ObjectMapper u(*usage, path.field("usage"));
            if (!u || !u.mapOptional("input_tokens", input) || !u.mapOptional("output_tokens", output) ||
                !u.mapOptional("cache_creation_input_tokens", cacheWrite) ||
                !u.mapOptional("cache_read_input_tokens", cacheRead))
                return std::nullopt;
        }
    }
    if (type != "assistant" || !model || !usage) return std::nullopt;
    return std::pair{*model, ModelTokens{input.value_or(0), output.value_or(0), cacheWrite.value_or(0),
                                         cacheRead.value_or(0)}};
}

}  // namespace kestrune
