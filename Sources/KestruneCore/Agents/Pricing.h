#pragma once
// Turns token counts into US dollars: a built-in per-model price table, optionally adjusted by
// the user's pricing.json in the instance root.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Agents/TokenUsage.h"
#include "Support/JSON.h"
#include "Workspace/Cost.h"

namespace kestrune {

// Dollars per one million tokens.
struct ModelPrice {
    double inputPerMTok = 0;
    double outputPerMTok = 0;
    double cacheWritePerMTok = 0;
    double cacheReadPerMTok = 0;
    bool operator==(const ModelPrice&) const = default;
};

bool fromJSON(const Json& j, ModelPrice& r, const JsonPath& p);
Json toJSON(const ModelPrice& r);

class Pricing {
public:
    explicit Pricing(std::map<std::string, ModelPrice> table) : table_(std::move(table)) {}

    const std::map<std::string, ModelPrice>& table() const { return table_; }

    // The built-in table; built once.
    static const Pricing& embeddedDefault();
    // The family keys, searched in this order inside model identifiers.
    static const std::vector<std::string>& familyKeys();
    // pricing.json directly in the instance root.
    static std::filesystem::path defaultOverrideURL();
    // The built-in table with the file laid over it; a file that does not decode whole is ignored.
    static Pricing load(const std::optional<std::filesystem::path>& overrideURL);

    // Exact identifier first, then the first family key the identifier contains.
    std::optional<ModelPrice> price(const std::string& model) const;
    Cost cost(const TokenUsage& usage) const;

private:
    std::map<std::string, ModelPrice> table_;
};

}  // namespace kestrune
