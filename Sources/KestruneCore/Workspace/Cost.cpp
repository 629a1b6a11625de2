/*
 * Adds up token costs, turns the dollars into display text and maps a cost to and from JSON.
 * Absent dollars mean that no price is known, and they stay distinct from zero throughout.
 */
#include "Workspace/Cost.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace kestrune {

Cost& Cost::operator+=(const Cost& other) {
    // An absent left side becomes a number only when the right side has dollars: absent plus 0.02
    // gives 0.02, while absent plus absent stays absent.
    if (other.dollars) dollars = dollars.value_or(0.0) + *other.dollars;
    pricedTokens += other.pricedTokens;
    unpricedTokens += other.unpricedTokens;
    return *this;
}

Cost Cost::sum(const std::vector<Cost>& costs) {
    Cost total;
    for (const auto& c : costs) {
        total.pricedTokens += c.pricedTokens;
        total.unpricedTokens += c.unpricedTokens;
        if (c.dollars) total.dollars = total.dollars.value_or(0.0) + *c.dollars;
    }
    return total;
}

std::optional<std::string> Cost::display() const {
    if (!dollars) return std::nullopt;
    // Two decimals would print 0.004 as "$0.00", as if it were free. Exactly zero still prints
    // "$0.00".
    if (*dollars > 0 && *dollars < 0.005) return std::string("<$0.01");
    char buf[64];
    std::snprintf(buf, sizeof buf, "$%.2f", *dollars);
    return std::string(buf);
}

Json toJSON(const Cost& c) {
    Json j = Json::object();
    putOptional(j, "dollars", c.dollars);
    j["pricedTokens"] = c.pricedTokens;
    j["unpricedTokens"] = c.unpricedTokens;
    return j;
}

bool fromJSON(const Json& j, Cost& c, const JsonPath& path) {
    ObjectMapper o(j, path);
    return o && o.mapOptional("dollars", c.dollars) && o.map("pricedTokens", c.pricedTokens) &&
           o.map("unpricedTokens", c.unpricedTokens);
}

}  // namespace kestrune
