#pragma once
// Token counts of agent sessions, split by model and by kind of token.
#include <cstdint>
#include <map>
#include <string>

#include "Support/JSON.h"

namespace kestrune {

struct ModelTokens {
    int64_t input = 0;       // neither read from nor written to the prompt cache
    int64_t output = 0;
    int64_t cacheWrite = 0;  // written to the prompt cache
    int64_t cacheRead = 0;   // served from the prompt cache

    int64_t total() const { return input + output + cacheWrite + cacheRead; }
    ModelTokens& operator+=(const ModelTokens& other);
    friend ModelTokens operator+(ModelTokens lhs, const ModelTokens& rhs) { return lhs += rhs; }
    bool operator==(const ModelTokens&) const = default;
};

bool fromJSON(const Json& j, ModelTokens& r, const JsonPath& p);
Json toJSON(const ModelTokens& r);

struct TokenUsage {
    // Keyed by the model identifier exactly as the agent's log names it.
    std::map<std::string, ModelTokens> byModel;

    int64_t grandTotalTokens() const;
    // "999", "1.2k", "2.5M".
    std::string compactTotal() const;
    // Adds `tokens` into the model's entry, creating it at zero first.
    void add(const std::string& model, const ModelTokens& tokens);
    TokenUsage& operator+=(const TokenUsage& other);
    friend TokenUsage operator+(TokenUsage lhs, const TokenUsage& rhs) { return lhs += rhs; }
    bool operator==(const TokenUsage&) const = default;
};

bool fromJSON(const Json& j, TokenUsage& r, const JsonPath& p);
Json toJSON(const TokenUsage& r);

}  // namespace kestrune
