/*
 * Checks how a stored setting selects the chat or terminal view, which pane kinds support chat,
 * and which flags permit or offer a terminal start. Reading the setting falls back to terminal
 * unless the exact text "chat" is stored.
 */
#include <gtest/gtest.h>

#include "Support/UserDefaults.h"
#include "Themes/AgentViewPreference.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;

TEST(AgentViewPreference, StoredChoice) {
    auto defaults = UserDefaults::throwaway();
    EXPECT_EQ(agentview::stored(*defaults), AgentViewPreference::terminal);
    defaults->setString(agentview::defaultsKey, "chat");
    EXPECT_EQ(agentview::stored(*defaults), AgentViewPreference::chat);
    for (const char* text : {"Chat", "chatty", "terminal"}) {
        defaults->setString(agentview::defaultsKey, text);
        EXPECT_EQ(agentview::stored(*defaults), AgentViewPreference::terminal) << text;
    }
    // A value of another type under the same key also gives terminal.
    defaults->setBool(agentview::defaultsKey, true);
    EXPECT_EQ(agentview::stored(*defaults), AgentViewPreference::terminal);
    // fromRaw reports an unknown text as no value; the fallback to terminal shows only through
    // stored().
    EXPECT_FALSE(agentview::fromRaw("Chat"));
    EXPECT_EQ(agentview::fromRaw("chat"), AgentViewPreference::chat);
}

TEST(AgentViewPreference, Predicates) {
    for (K kind : {K::opencode, K::claude, K::codex, K::kimi, K::hermes, K::grok, K::terminal, K::diff, K::browser,
                   K::graph, K::workflow})
        EXPECT_EQ(agentview::supportsChat(kind), kind == K::claude || kind == K::kimi);
    // Every combination of the four flags, against the rule written out.
    for (int bits = 0; bits < 16; ++bits) {
        // Each bit of the counter is one flag: 3 sets a and b alone, the one combination that
        // auto-starts, and 6 sets b and c alone, the one that offers a start.
        bool a = bits & 1, b = bits & 2, c = bits & 4, d = bits & 8;
        EXPECT_EQ(agentview::shouldAutoStartTerminal(a, b, c, d), a && b && !c && !d);
        EXPECT_EQ(agentview::shouldOfferTerminalStart(a, b, c, d), !a && b && c && !d);
        EXPECT_EQ(agentview::mayStartTerminal(a, b), !a && !b);
    }
    EXPECT_FALSE(agentview::shouldAutoStartTerminal(true, true, false, true));
    EXPECT_TRUE(agentview::shouldOfferTerminalStart(false, true, true, false));
    EXPECT_FALSE(agentview::mayStartTerminal(false, true));
}

}  // namespace
}  // namespace kestrune
