#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

// The money value of token usage.
struct Cost {
    std::optional<double> dollars;  // absent when nothing could be priced
    int64_t pricedTokens = 0;
    int64_t unpricedTokens = 0;
    bool operator==(const Cost&) const = default;

    static Cost zero() { return {}; }
    static Cost sum(const std::vector<Cost>& costs);
    // "$1.23", "<$0.01" for a tiny positive amount; none without dollars.
    std::optional<std::string> display() const;
    // Dollars add when either side has them; token counts always add.
    Cost& operator+=(const Cost& other);
    friend Cost operator+(Cost lhs, const Cost& rhs) { return lhs += rhs; }
};

Json toJSON(const Cost& cost);
bool fromJSON(const Json& j, Cost& cost, const JsonPath& path);

}  // namespace kestrune
