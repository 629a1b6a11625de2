// A question a program asks with no turn at work (claude's offer of auto mode after a turn's
// end, a picker at its start): it blocks the pane; gone, the pane reads what it read before it.
#include <gtest/gtest.h>

#include "ScreenStatusRig.h"
#include "StatusTestSupport.h"

namespace kestrune {
namespace {

using S = AgentPane::Status;
using statustest::Rig;
using statustest::screen;

TEST(ScreenStatusInference, AQuestionAskedOutsideATurnLeavesThePaneAsItWas) {
    statustest::app();
    struct Case {
        const char* name;
        bool covered;  // the pane's hooks have reported
        S before;
    };
    for (const Case& c : {Case{"after a finished turn", true, S::done}, Case{"after a failed turn", true, S::failed},
                          Case{"at rest", true, S::idle}, Case{"at the start, before any report", false, S::idle}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::map<std::string, S> statuses{{"claude", c.before}};
        rig.inference.hookReports = [](const std::string&) { return uint64_t(1); };
        rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
        rig.inference.emit = [&](const std::string& id, S s) {
            rig.emitted.emplace_back(id, s);
            statuses[id] = s;
        };
        rig.add("claude", 10, "claude");
        if (c.covered) rig.hooked.insert("claude");
        const auto reading = [&](const std::string& text) {
            rig.screens["claude"] = text;
            rig.inference.poll();
        };
        reading(screen("claude", "prompt-16"));
        reading(screen("claude", "prompt-16"));
        rig.emitted.clear();
        reading(screen("claude", "auto-mode-offer-16"));
        ASSERT_EQ(statuses["claude"], S::blocked);
        EXPECT_TRUE(rig.inference.asksOutsideTurn("claude"));
        // Still asked (a key moved the choice): still blocked, told once.
        reading(screen("claude", "auto-mode-offer-16"));
        EXPECT_EQ(rig.emitted.size(), 1u);
        // Answered: claude is at its prompt again, and the pane reads what it read before.
        reading(screen("claude", "prompt-16"));
        EXPECT_EQ(statuses["claude"], c.before);
        EXPECT_FALSE(rig.inference.asksOutsideTurn("claude"));
        reading(screen("claude", "prompt-16"));
        EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"claude", S::blocked}, {"claude", c.before}}));
    }
    // A question in a turn is no such question: its answer lets the turn go on.
    Rig rig;
    std::map<std::string, S> statuses{{"claude", S::running}};
    rig.inference.hookReports = [](const std::string&) { return uint64_t(1); };
    rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
    rig.inference.emit = [&](const std::string& id, S s) { statuses[id] = s; };
    rig.add("claude", 10, "claude");
    rig.hooked.insert("claude");
    rig.screens["claude"] = screen("claude", "approval-16");
    rig.inference.poll();
    ASSERT_EQ(statuses["claude"], S::blocked);
    EXPECT_FALSE(rig.inference.asksOutsideTurn("claude"));
}

}  // namespace
}  // namespace kestrune
