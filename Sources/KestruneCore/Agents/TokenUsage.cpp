/*
 * Adds up token counts per model, shortens the total to a label and converts both records to and
 * from JSON. Merging two TokenUsage values goes through add, which relies on ModelTokens' own +=
 * to combine the four kinds. The label is computed from the grand total on each call, so no cached
 * sum can go stale.
 */
#include "Agents/TokenUsage.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace kestrune {

ModelTokens& ModelTokens::operator+=(const ModelTokens& other) {
    input += other.input;
    output += other.output;
    cacheWrite += other.cacheWrite;
    cacheRead += other.cacheRead;
    return *this;
}

bool fromJSON(const Json& j, ModelTokens& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Stops at the first member that fails to map, so on false r may already hold some new values.
    return o && o.map("input", r.input) && o.map("output", r.output) && o.map("cacheWrite", r.cacheWrite) &&
           o.map("cacheRead", r.cacheRead);
}

Json toJSON(const ModelTokens& r) {
    return Json{{"input", r.input}, {"output", r.output}, {"cacheWrite", r.cacheWrite}, {"cacheRead", r.cacheRead}};
}

int64_t TokenUsage::grandTotalTokens() const {
    int64_t sum = 0;
    for (const auto& [model, tokens] : byModel) sum += tokens.total();
    return sum;
}

std::string TokenUsage::compactTotal() const {
    const int64_t n = grandTotalTokens();
    if (n < 1000) return std::to_string(n);
    char buffer[64];
    // 1234 gives "1.2k" and 2500000 gives "2.5M".
    if (n < 1000000)
        std::snprintf(buffer, sizeof buffer, "%.1fk", static_cast<double>(n) / 1000.0);
    else
        std::snprintf(buffer, sizeof buffer, "%.1fM", static_cast<double>(n) / 1000000.0);
    return buffer;
}

void TokenUsage::add(const std::string& model, const ModelTokens& tokens) { byModel[model] += tokens; }

TokenUsage& TokenUsage::operator+=(const TokenUsage& other) {
    // Adding an object to itself doubles it: its keys exist already, so nothing is inserted during
    // the loop.
    for (const auto& [model, tokens] : other.byModel) add(model, tokens);
    return *this;
}

bool fromJSON(const Json& j, TokenUsage& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("byModel", r.byModel);
}

Json toJSON(const TokenUsage& r) { return Json{{"byModel", toJSON(r.byModel)}}; }

}  // namespace kestrune
