/*
 * Turns a rollout log into a token snapshot: read parses the lines of a batch, skips those it
 * cannot use, and remembers the last model and the last running total. A total replaces the
 * snapshot rather than adding to it, so a batch without one returns the earlier snapshot. Finding
 * the rollout file is a separate search by name.
 */
#include "Agents/CodexUsageReader.h"

#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

// Here cached is treated as a part of input, not as an addition to it.
struct Totals {
    int64_t input = 0, cached = 0, output = 0;
};

// The record of one rollout line, as far as usage goes; nothing when the shape is wrong.
struct RolloutLine {
    std::optional<std::string> type;
    bool hasPayload = false;
    std::optional<std::string> payloadType;
    std::optional<std::string> model;
    std::optional<Totals> totals;
};

// An absent payload, info or total gives a record with the later fields unset; a field that fails
// to map rejects the whole line.
std::optional<RolloutLine> parseRollout(const std::string& line) {
    auto parsed = parseJSON(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    JsonPath path;
    ObjectMapper o(*parsed, path);
    RolloutLine r;
    std::optional<Json> payload;
    if (!o.mapOptional("type", r.type) || !o.mapOptional("payload", payload)) return std::nullopt;
    if (!payload) return r;
    ObjectMapper p(*payload, path.field("payload"));
    if (!p) return std::nullopt;
    r.hasPayload = true;
    std::optional<Json> info;
    if (!p.mapOptional("type", r.payloadType) || !p.mapOptional("model", r.model) || !p.mapOptional("info", info))
        return std::nullopt;
    if (!info) return r;
    ObjectMapper i(*info, path.field("info"));
    if (!i) return std::nullopt;
    std::optional<Json> total;
    if (!i.mapOptional("total_token_usage", total)) return std::nullopt;
    if (!total) return r;
    ObjectMapper t(*total, path.field("total_token_usage"));
    std::optional<int64_t> input, cached, output;
    if (!t || !t.mapOptional("input_tokens", input) || !t.mapOptional("cached_input_tokens", cached) ||
        !t.mapOptional("output_tokens", output))
        return std::nullopt;
    r.totals = Totals{input.value_or(0), cached.value_or(0), output.value_or(0)};
    return r;
}

bool isHidden(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

}  // namespace

TokenUsage CodexUsageReader::read() {
    auto batch = lines_.readFrom(transcriptURL_);
    if (batch.reset) {
        snapshot_ = {};
        model_ = kDefaultModel;
    }
    std::optional<Totals> latest;
    for (const auto& text : batch.lines) {
        auto line = parseRollout(text);
        if (!line || !line->hasPayload || !line->type) continue;
        if (*line->type == "turn_context") {
            if (line->model && !line->model->empty()) model_ = *line->model;
        } else if (*line->type == "event_msg" && line->payloadType == "token_count" && line->totals) {
            latest = line->totals;
        }
    }
    // Applied after the loop, so the total goes to the last model named in the batch, even when
    // that name came after the total.
    if (latest) {
        TokenUsage usage;
        // Cached input is split off from the rest: 1000 input with 800 cached is stored as 200
        // input and 800 cache read. The clamp keeps input at zero when cached is the larger.
        usage.byModel[model_] = ModelTokens{std::max<int64_t>(latest->input - latest->cached, 0), latest->output, 0,
                                            latest->cached};
        snapshot_ = std::move(usage);
    }
    return snapshot_;
}

std::optional<std::filesystem::path> CodexUsageReader::codexRolloutURL(const std::string& sessionID,
                                                                       const std::filesystem::path& sessionsRoot) {
    namespace fs = std::filesystem;
    const std::string suffix = "-" + sessionID + ".jsonl";
    std::error_code ec;
    fs::recursive_directory_iterator it(sessionsRoot, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path& p = it->path();
        if (isHidden(p)) {
            std::error_code dirEc;
            // Skipping the entry alone would still let the iterator walk into a hidden folder.
            if (it->is_directory(dirEc)) it.disable_recursion_pending();
            continue;
        }
        const std::string name = p.filename().string();
        // The size check comes first because the subtraction would wrap around for a name shorter
        // than the suffix.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return p;
    }
    return std::nullopt;
}

}  // namespace kestrune
