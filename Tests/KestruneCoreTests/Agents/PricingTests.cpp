/*
 * Checks how token usage becomes money. Pricing holds a table of prices per million tokens, built
 * in or extended by a user's JSON file, and finds a model by exact id first and by family name
 * after that. A Cost carries optional dollars beside counts of priced and unpriced tokens, so an
 * unknown model stays visible instead of passing for free.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Agents/Pricing.h"
#include "Support/Log.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(Pricing, OverrideFileIsUsedWholeOrNotAtAll) {
    const fs::path dir = testing::makeTempDir();
    const auto& builtIn = Pricing::embeddedDefault().table();
    ASSERT_EQ(builtIn.size(), 7u);
    std::vector<std::string> lines;
    // The sink collects what load logs, which tells a silent fallback from a reported one.
    log::setSink([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(Pricing::load(std::nullopt).table(), builtIn);
    EXPECT_EQ(Pricing::load(dir / "missing.json").table(), builtIn);
    EXPECT_TRUE(lines.empty());  // no file is no fault
    testing::writeFile(dir / "bad.json", "{not json");
    EXPECT_EQ(Pricing::load(dir / "bad.json").table(), builtIn);
    // The sink refers to the local vector, so it is removed before that vector goes away. The
    // partial file below is loaded after this, so the count of one belongs to bad.json alone.
    log::setSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ignored " + (dir / "bad.json").string()), std::string::npos) << lines[0];
    testing::writeFile(dir / "partial.json",
                       R"({"opus":{"inputPerMTok":1,"outputPerMTok":2,"cacheWritePerMTok":3}})");
    EXPECT_EQ(Pricing::load(dir / "partial.json").table(), builtIn);

    testing::writeFile(dir / "pricing.json",
                       R"({"opus":{"inputPerMTok":1,"outputPerMTok":2,"cacheWritePerMTok":3,"cacheReadPerMTok":4},
                           "exact-model":{"inputPerMTok":9,"outputPerMTok":0,"cacheWritePerMTok":0,"cacheReadPerMTok":0}})");
    Pricing p = Pricing::load(dir / "pricing.json");
    // Seven built-in rows plus exact-model make eight; opus replaces the row it names and adds
    // none.
    EXPECT_EQ(p.table().size(), 8u);
    EXPECT_EQ(p.price("claude-opus-4"), (ModelPrice{1, 2, 3, 4}));
    EXPECT_EQ(p.price("exact-model"), (ModelPrice{9, 0, 0, 0}));
    EXPECT_FALSE(p.price("exact-model-2"));  // user keys never act as families
    EXPECT_EQ(Pricing::defaultOverrideURL().filename(), "pricing.json");
}

TEST(Pricing, LooksUpByExactIdThenFirstFamily) {
    const Pricing& p = Pricing::embeddedDefault();
    EXPECT_EQ(p.price("claude-sonnet-4-5"), (ModelPrice{3.0, 15.0, 3.75, 0.3}));
    // The id holds two family names, and opus comes first in the lookup.
    EXPECT_EQ(p.price("opus-sonnet"), p.price("opus"));
    EXPECT_FALSE(p.price("Claude-SONNET"));
    EXPECT_FALSE(p.price("gemini"));
}

TEST(Pricing, CostsUsage) {
    const Pricing& p = Pricing::embeddedDefault();
    Cost gpt = p.cost(TokenUsage{{{"gpt-5", {1000000, 1000000, 0, 0}}}});
    ASSERT_TRUE(gpt.dollars);
    // A million tokens at each of two rates costs the plain sum of the two prices.
    EXPECT_NEAR(*gpt.dollars, 11.25, 1e-9);
    EXPECT_EQ(gpt.pricedTokens, 2000000);

    Cost cacheWrite = p.cost(TokenUsage{{{"kimi-k2", {0, 0, 5000, 0}}}});
    // A price of zero is still a price: the dollars are 0.0 and not empty, and the 5000 tokens
    // count as priced.
    EXPECT_EQ(cacheWrite.dollars, 0.0);
    EXPECT_EQ(cacheWrite.pricedTokens, 5000);
    EXPECT_EQ(cacheWrite.display(), "$0.00");

    Cost unpriced = p.cost(TokenUsage{{{"gemini", {1, 2, 3, 4}}}});
    EXPECT_FALSE(unpriced.dollars);
    EXPECT_EQ(unpriced.pricedTokens, 0);
    EXPECT_EQ(unpriced.unpricedTokens, 10);
    EXPECT_FALSE(unpriced.display());
    EXPECT_EQ(p.cost(TokenUsage{}), Cost::zero());

    Cost mixed = p.cost(TokenUsage{{{"gemini", {1, 0, 0, 0}}, {"claude-haiku", {0, 1000000, 0, 0}}}});
    // One unpriced token does not wipe out the known 4.00 dollars.
    EXPECT_NEAR(*mixed.dollars, 4.0, 1e-9);
    EXPECT_EQ(mixed.unpricedTokens, 1);
}

TEST(Cost, AddsAndDisplays) {
    EXPECT_EQ(Cost::sum({}), Cost::zero());
    EXPECT_FALSE(Cost::sum({Cost{std::nullopt, 1, 2}, Cost{std::nullopt, 3, 4}}).dollars);
    // Missing dollars act as nothing to add, while the counts add up: 1+3 and 2+4.
    Cost s = Cost{std::nullopt, 1, 2} + Cost{1.5, 3, 4};
    EXPECT_EQ(s, (Cost{1.5, 4, 6}));
    EXPECT_EQ((Cost{1.5, 0, 0} + Cost{2.0, 0, 0}).dollars, 3.5);

    // A positive amount that would round to zero cents gets its own text, so 0.0049 differs from a
    // true 0.
    const std::vector<std::pair<double, std::string>> shown{
        {0.0049, "<$0.01"}, {0, "$0.00"}, {0.005, "$0.01"}, {12.3456, "$12.35"}, {1234.5, "$1234.50"}};
    for (const auto& [d, text] : shown) EXPECT_EQ((Cost{d, 0, 0}.display()), text) << d;

    EXPECT_EQ(encodeJSON(toJSON(Cost{std::nullopt, 1, 2})), R"({"pricedTokens":1,"unpricedTokens":2})");
    auto back = decodeJSON<Cost>(std::string_view(encodeJSON(toJSON(Cost{0.25, 1, 2}))));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Cost{0.25, 1, 2}));
}

}  // namespace
}  // namespace kestrune
