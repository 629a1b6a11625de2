/*
 * Keeps a running token total for one transcript: each read parses the lines it is handed into
 * records and counts those into the total. Lines of one reply share a key, so a later line
 * replaces the earlier counts instead of adding to them. When the batch reports a reset, the total
 * and the remembered replies are dropped together before its lines are counted.
 */
#include "Agents/ClaudeUsageReader.h"

#include <nlohmann/json.hpp>

#include "Agents/SessionDiscovery.h"

namespace kestrune {

TokenUsage ClaudeUsageReader::read() {
    auto batch = lines_.readFrom(transcriptURL_);
    if (batch.reset) {
        accumulated_ = {};
        counted_.clear();
        countedOrder_.clear();
    }
    for (const auto& line : batch.lines)
        if (auto record = parse(line)) count(*record);
    return accumulated_;
}

void ClaudeUsageReader::count(const Record& record) {
    // A record without a key cannot be matched to an earlier line, so it is added outright and
    // never replaced.
    if (record.reply.empty()) {
        accumulated_.add(record.model, record.tokens);
        return;
    }
    auto it = counted_.find(record.reply);
    if (it != counted_.end()) {
        // The reply was counted from an earlier line: its latest counts replace those.
        ModelTokens& was = accumulated_.byModel[it->second.model];
        // The old counts come out here and the new ones go in at the end, so an output of 5
        // followed by 40 for the same reply totals 40, not 45.
        was.input -= it->second.tokens.input;
        was.output -= it->second.tokens.output;
        was.cacheWrite -= it->second.tokens.cacheWrite;
        was.cacheRead -= it->second.tokens.cacheRead;
        // When the reply moved to another model, an entry left at all zeros is removed; with an
        // unchanged model the add below fills it again.
        if (was == ModelTokens{} && it->second.model != record.model) accumulated_.byModel.erase(it->second.model);
        it->second = record;
    } else {
        counted_.emplace(record.reply, record);
        countedOrder_.push_back(record.reply);
        // The oldest key leaves the map and the queue together. Its counts stay in the total, but
        // a later line of that reply would count as a new one.
        if (countedOrder_.size() > kRecentReplies) {
            counted_.erase(countedOrder_.front());
            countedOrder_.pop_front();
        }
    }
    accumulated_.add(record.model, record.tokens);
}

std::filesystem::path ClaudeUsageReader::claudeTranscriptURL(const std::string& cwd, const std::string& sessionID,
                                                              const std::filesystem::path& projectsRoot) {
    return projectsRoot / SessionDiscovery::claudeProjectSlug(cwd) / (sessionID + ".jsonl");
}

std::optional<ClaudeUsageReader::Record> ClaudeUsageReader::parse(const std::string& line) {
    auto parsed = parseJSON(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    JsonPath path;
    ObjectMapper o(*parsed, path);
    std::optional<std::string> type, requestID, messageID;
    std::optional<Json> message;
    if (!o.mapOptional("type", type) || !o.mapOptional("message", message)) return std::nullopt;
    // An id of another type names no reply; the line still counts on its own.
    if (const Json* id = o.member("requestId"); id && id->is_string()) requestID = id->get<std::string>();
    if (message && !message->is_object()) return std::nullopt;

    std::optional<std::string> model;
    std::optional<Json> usage;
    std::optional<int64_t> input, output, cacheWrite, cacheRead;
    if (message) {
        ObjectMapper m(*message, path.field("message"));
        if (!m.mapOptional("model", model) || !m.mapOptional("usage", usage)) return std::nullopt;
        if (auto id = message->find("id"); id != message->end() && id->is_string()) messageID = id->get<std::string>();
        if (usage) {
            ObjectMapper u(*usage, path.field("usage"));
            if (!u || !u.mapOptional("input_tokens", input) || !u.mapOptional("output_tokens", output) ||
                !u.mapOptional("cache_creation_input_tokens", cacheWrite) ||
                !u.mapOptional("cache_read_input_tokens", cacheRead))
                return std::nullopt;
        }
    }
    if (type != "assistant" || !model || !usage) return std::nullopt;
    // Ids are kept apart by kind, so a message id never meets a request id of the same text.
    std::string reply = messageID && !messageID->empty() ? "m:" + *messageID : requestID && !requestID->empty() ? "r:" + *requestID : "";
    // A count the usage leaves out is taken as zero.
    return Record{*model, ModelTokens{input.value_or(0), output.value_or(0), cacheWrite.value_or(0), cacheRead.value_or(0)},
                  std::move(reply)};
}

}  // namespace kestrune
