#include "Agents/Pricing.h"

#include <nlohmann/json.hpp>

#include "Workspace/InstanceRoot.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"

namespace kestrune {

bool fromJSON(const Json& j, ModelPrice& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("inputPerMTok", r.inputPerMTok) && o.map("outputPerMTok", r.outputPerMTok) &&
           o.map("cacheWritePerMTok", r.cacheWritePerMTok) && o.map("cacheReadPerMTok", r.cacheReadPerMTok);
}

Json toJSON(const ModelPrice& r) {
    return Json{{"inputPerMTok", r.inputPerMTok},
                {"outputPerMTok", r.outputPerMTok},
                {"cacheWritePerMTok", r.cacheWritePerMTok},
                {"cacheReadPerMTok", r.cacheReadPerMTok}};
}

const std::vector<std::string>& Pricing::familyKeys() {
    static const std::vector<std::string> keys{"opus", "sonnet", "haiku", "fable", "mythos", "gpt", "kimi"};
    return keys;
}

const Pricing& Pricing::embeddedDefault() {
    static const Pricing pricing(std::map<std::string, ModelPrice>{
        {"opus", {15.0, 75.0, 18.75, 1.5}},
        {"sonnet", {3.0, 15.0, 3.75, 0.3}},
        {"haiku", {0.8, 4.0, 1.0, 0.08}},
        {"fable", {5.0, 25.0, 6.25, 0.5}},
        {"mythos", {5.0, 25.0, 6.25, 0.5}},
        {"gpt", {1.25, 10.0, 0.0, 0.125}},
        {"kimi", {0.6, 2.5, 0.0, 0.15}},
    });
    return pricing;
}

std::filesystem::path Pricing::defaultOverrideURL() { return workspace::instanceRoot() / "pricing.json"; }

Pricing Pricing::load(const std::optional<std::filesystem::path>& overrideURL) {
    const Pricing& builtIn = embeddedDefault();
    if (!overrideURL) return builtIn;
    auto text = files::read(*overrideURL);
    if (!text) return builtIn;
    auto overrides = decodeJSON<std::map<std::string, ModelPrice>>(std::string_view(*text));
    if (!overrides) {
        log::error("Pricing", "ignored " + overrideURL->string() + ": " + overrides.error().describe());
        return builtIn;
    }
    auto table = builtIn.table();
    for (auto& [key, price] : *overrides) table[key] = price;
    return Pricing(std::move(table));
}

std::optional<ModelPrice> Pricing::price(const std::string& model) const {
    if (auto exact = table_.find(model); exact != table_.end()) return exact->second;
    for (const auto& family : familyKeys()) {
        if (model.find(family) == std::string::npos) continue;
        if (auto entry = table_.find(family); entry != table_.end()) return entry->second;
    }
    return std::nullopt;
}

Cost Pricing::cost(const TokenUsage& usage) const {
    Cost result;
    double dollars = 0;
    bool priced = false;
    for (const auto& [model, tokens] : usage.byModel) {
        const int64_t count = tokens.total();
        auto p = price(model);
        if (!p) {
            result.unpricedTokens += count;
            continue;
        }
        result.pricedTokens += count;
        dollars += static_cast<double>(tokens.input) / 1e6 * p->inputPerMTok +
                   static_cast<double>(tokens.output) / 1e6 * p->outputPerMTok +
                   static_cast<double>(tokens.cacheWrite) / 1e6 * p->cacheWritePerMTok +
                   static_cast<double>(tokens.cacheRead) / 1e6 * p->cacheReadPerMTok;
        priced = true;
    }
    if (priced) result.dollars = dollars;
    return result;
}

}  // namespace kestrune
