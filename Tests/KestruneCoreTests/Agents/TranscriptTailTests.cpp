/*
 * Feeds hand-written JSON Lines transcript tails and short strings to the two readers and compares
 * what comes back. The tails are literals, so the tests touch no files and share no state. Each
 * one puts the wanted entry among entries that must be passed over, which pins both the selection
 * rule and the search for the newest match. The remaining tests cover how a reply is shortened and
 * labelled.
 */
#include <gtest/gtest.h>

#include "Agents/AgentProgressReader.h"
#include "Agents/AgentReplyReader.h"

namespace kestrune {
namespace {

using namespace AgentReplyReader;

TEST(AgentReplyReader, LastClaudeReply) {
    // The tail opens mid-record, as a read from the middle of a log would, so a line that doesn't
    // parse must be skipped. The sidechain, plain-string and user entries come after the expected
    // reply and must not displace it.
    const std::string tail =
        R"(,"cut":"in the middle"}
{"type":"assistant","message":{"content":[{"type":"text","text":"Earlier."}]}}
{"type":"assistant","message":{"content":[{"type":"text","text":"First"},{"type":"tool_use","name":"x"},{"type":"text","text":""},{"type":"text","text":"second"}]}}
{"type":"assistant","isSidechain":true,"message":{"content":[{"type":"text","text":"sidechain"}]}}
{"type":"assistant","message":{"content":"a plain string"}}
{"type":"user","message":{"content":[{"type":"text","text":"thanks"}]}}
)";
    // Text blocks of one message are joined with a single space; the tool_use block and the empty
    // text add nothing, not even a second space.
    EXPECT_EQ(lastClaudeAssistantText(tail), "First second");
    EXPECT_EQ(lastClaudeAssistantText(R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})"), std::nullopt);
    EXPECT_EQ(lastClaudeAssistantText(""), std::nullopt);
}

TEST(AgentReplyReader, LastCodexFinalAnswer) {
    // Only the first line qualifies: the later ones have another phase, no phase, or an empty
    // message.
    const std::string tail =
        R"({"type":"event_msg","payload":{"type":"agent_message","phase":"final_answer","message":"Done: tests pass."}}
{"type":"event_msg","payload":{"type":"agent_message","phase":"commentary","message":"thinking"}}
{"type":"event_msg","payload":{"type":"agent_message","message":"no phase"}}
{"type":"event_msg","payload":{"type":"agent_message","phase":"final_answer","message":""}}
)";
    EXPECT_EQ(lastCodexAgentMessage(tail), "Done: tests pass.");
    EXPECT_EQ(lastCodexAgentMessage(R"({"type":"response_item","payload":{}})"), std::nullopt);
}

TEST(AgentReplyReader, CapsSentences) {
    struct Case {
        std::string text;
        int n;
        std::string expected;
    };
    // A stop followed by a lowercase word doesn't end a sentence, so "Two. and more" counts as one
    // and fits a cap of 2. The point in 3.14 and single newlines don't end one either, but a blank
    // line does, even without punctuation. Original line breaks inside the kept part survive.
    const std::vector<Case> cases{
        {"One. Two. Three.", 2, "One. Two."},
        {"One. Two. and more", 2, "One. Two. and more"},
        {"One. Two.", 0, ""},
        {"  Pi is 3.14 today! Yes? No.", 2, "Pi is 3.14 today! Yes?"},
        {"He said \"why?\" then left. Next.", 1, "He said \"why?\" then left."},
        {"Line one\nLine two\nLine three", 2, "Line one\nLine two\nLine three"},
        {"Line one\n\nLine three.", 2, "Line one"},
        {"A.\r\nB. C.", 2, "A.\r\nB."},
    };
    for (const auto& c : cases) EXPECT_EQ(capped(c.text, c.n), c.expected) << c.text;
}

TEST(AgentReplyReader, LabelsAndDigests) {
    EXPECT_EQ(spokenLabel("claude", "   "), "claude");
    // A blank label is dropped, but any other is inserted untrimmed, hence the double space.
    EXPECT_EQ(spokenLabel("claude", " web "), "claude in  web ");
    EXPECT_EQ(digestText(" \n\t ", 200), std::nullopt);
    EXPECT_EQ(digestText("  a \n\n b\tc  ", 200), "a b c");
    // The ellipsis is added on top of the limit, giving 201 characters here.
    EXPECT_EQ(digestText(std::string(300, 'x'), 200), std::string(200, 'x') + "…");
    EXPECT_EQ(digestText("éé🙂é", 3), "éé🙂…");  // characters, not bytes
}

TEST(AgentProgressReader, NewestUsableTodoList) {
    using AgentProgressReader::Step;
    // Status matching is exact: "Completed" and "blocked" are dropped, leaving a, b and c, of
    // which one is done.
    const std::string older =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[{"content":"a","status":"completed","activeForm":"Doing a"},{"content":"b","status":"in_progress"},{"content":"c","status":"pending"},{"content":"d","status":"Completed"},{"content":"e","status":"blocked"}]}}]}})";
    const std::string cleared =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[]}}]}})";
    const std::string other =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"todos":[{"content":"z","status":"pending"}]}}]}}
{"type":"user","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[{"content":"z","status":"pending"}]}}]}}
{"type":"assistant","message":{"content":"plain"}})";

    // The empty list, the Bash call, the user entry, the plain string and the 40-character
    // fragment all follow the good list, and none may hide it.
    auto p = AgentProgressReader::progress(older + "\n" + cleared + "\n" + other + "\n" + older.substr(0, 40));
    // Stops the test here if there is no result, since the next lines dereference it.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->total(), 3);
    EXPECT_EQ(p->done(), 1);
    EXPECT_EQ(p->steps[0], (Step{"a", Step::Status::completed, "Doing a"}));
    EXPECT_EQ(p->steps[1].activeForm, "");

    const std::string newer =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[{"content":"x","status":"completed"}]}}]}})";
    // The newest list replaces the older one rather than merging, so one step remains, not four.
    EXPECT_EQ(AgentProgressReader::progress(older + "\n" + newer)->steps.size(), 1u);
    EXPECT_FALSE(AgentProgressReader::progress(""));
    EXPECT_FALSE(AgentProgressReader::progress("\n\n"));
    EXPECT_FALSE(AgentProgressReader::progress(cleared));
}

}  // namespace
}  // namespace kestrune
