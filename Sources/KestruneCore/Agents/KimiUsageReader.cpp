/*
 * Keeps a running token total for one session: each read takes the lines its line reader hands
 * over, parses them as JSON and adds the usage records per model. kimiWireURL finds the file to
 * give the constructor.
 */
#include "Agents/KimiUsageReader.h"

#include <nlohmann/json.hpp>

namespace kestrune {

TokenUsage KimiUsageReader::read() {
    auto batch = lines_.readFrom(wireURL_);
    // On a reset the old total is dropped before the lines are added, or they would be counted
    // twice.
    if (batch.reset) accumulated_ = {};
    for (const auto& line : batch.lines)
        if (auto pair = parse(line)) accumulated_.add(pair->first, pair->second);
    return accumulated_;
}

// Any line that is not a complete usage record is skipped without an error, so other records can
// share the file.
std::optional<std::pair<std::string, ModelTokens>> KimiUsageReader::parse(const std::string& line) {
    auto parsed = parseJSON(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    JsonPath path;
    ObjectMapper o(*parsed, path);
    std::optional<std::string> type, model;
    std::optional<Json> usage;
    if (!o.mapOptional("type", type) || !o.mapOptional("model", model) || !o.mapOptional("usage", usage))
        return std::nullopt;
    std::optional<int64_t> inputOther, output, cacheCreation, cacheRead;
    if (usage) {
        ObjectMapper u(*usage, path.field("usage"));
        if (!u || !u.mapOptional("inputOther", inputOther) || !u.mapOptional("output", output) ||
            !u.mapOptional("inputCacheCreation", cacheCreation) || !u.mapOptional("inputCacheRead", cacheRead))
            return std::nullopt;
    }
    // An absent type also differs from the literal, so it is refused here too.
    if (type != "usage.record" || !model || !usage) return std::nullopt;
    // A count the record leaves out adds zero.
    return std::pair{*model, ModelTokens{inputOther.value_or(0), output.value_or(0), cacheCreation.value_or(0),
                                         cacheRead.value_or(0)}};
}

std::optional<std::filesystem::path> KimiUsageReader::kimiWireURL(const std::string& sessionID,
                                                                  const std::filesystem::path& sessionsRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(sessionsRoot, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        // An error while listing ends the search with nothing, as an unreadable root does.
        if (ec) return std::nullopt;
        // Directory order is unspecified, so if two folders hold the session either may be
        // returned.
        fs::path candidate = it->path() / sessionID / "agents" / "main" / "wire.jsonl";
        std::error_code existsEc;
        if (fs::exists(candidate, existsEc)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kestrune
