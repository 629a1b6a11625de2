/*
 * Exercises the two models behind a chat pane. ChatTranscript folds agent events into rows:
 * neighbouring text joins, tool finishes find their open row by id, and the end of a turn closes
 * what is still open. Approval rows also follow the broker through sync. ComposerState holds the
 * draft with its pills, recognises the token being typed, queues drafts and finally expands them
 * into the prompt for the agent. The transcript checks address rows by index, so the order of the
 * applied events matters.
 */
#include <gtest/gtest.h>

#include "Chat/ChatTranscript.h"
#include "Chat/ClaudeStreamAdapter.h"
#include "Chat/ComposerState.h"
#include "Support/Unicode.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace ev = agentevent;
using T = ChatTranscript;
using D = AgentApprovalDecision;
using Aff = T::ToolRow::Affordance;

// Both helpers throw if the index is out of range or the row has another type, so a wrong layout
// ends the test instead of reading the wrong row.
const T::ToolRow& tool(const T& t, size_t i) { return std::get<T::ToolRow>(t.rows().at(i)); }
const T::ApprovalRow& approval(const T& t, size_t i) { return std::get<T::ApprovalRow>(t.rows().at(i)); }

TEST(ChatTranscript, FoldsTextThinkingAndTools) {
    T t;
    // Empty text must not open a row.
    t.apply(ev::Text{""});
    EXPECT_TRUE(t.rows().empty());
    t.send("go");
    EXPECT_TRUE(t.running());
    t.apply(ev::Text{"a"});
    t.apply(ev::Text{"b"});
    t.apply(ev::Thinking{"th"});
    t.apply(ev::Text{"c"});
    t.apply(ev::ToolStarted{"x", "Bash", "ls", "{}"});
    t.apply(ev::Text{"d"});
    // The rows are now the sent message, "ab", the thinking, "c", the tool and "d". Text joins
    // only with a text row directly before it, so the thinking and the tool each start a new one.
    ASSERT_EQ(t.rows().size(), 6u);
    EXPECT_EQ(t.rows()[1], T::Row(T::Text{"ab"}));
    EXPECT_EQ(t.rows()[3], T::Row(T::Text{"c"}));
    EXPECT_EQ(t.rows()[5], T::Row(T::Text{"d"}));

    // Two starts with one id: finishes complete the newer row first.
    t.apply(ev::ToolStarted{"x", "Bash", "ls", "{}"});
    t.apply(ev::ToolFinished{"x", true, "1"});
    EXPECT_TRUE(tool(t, 6).finished);
    EXPECT_FALSE(tool(t, 4).finished);
    // The newer row 6 is already finished, so this finish falls to the older row 4.
    t.apply(ev::ToolFinished{"x", false, "2"});
    EXPECT_EQ(tool(t, 4).affordance(), Aff::failed);
    // No open row with a matching id is left, so both a repeated and an unknown finish must leave
    // the transcript untouched.
    const T before = t;
    t.apply(ev::ToolFinished{"x", true, "3"});
    t.apply(ev::ToolFinished{"never", true, ""});
    EXPECT_EQ(t, before);
}

TEST(ChatTranscript, TurnEndAbandonsToolsAndExpiresApprovals) {
    T t;
    t.send("go");
    t.apply(ev::ToolStarted{"a", "Read", "", "{\"b\":1,\"a\":\"x/y\"}"});
    t.apply(ev::ApprovalRequested{"r1", "Bash", "rm"});
    // A repeated request id adds no second row, which is why four rows are expected below: the
    // message, the tool, r1 and r2.
    t.apply(ev::ApprovalRequested{"r1", "Bash", "rm"});
    t.apply(ev::ApprovalRequested{"r2", "Bash", "ls"});
    t.decide("r2", D::allowOnce);
    // A later decision replaces the earlier one while the request is not expired.
    t.decide("r2", D::deny);
    ASSERT_EQ(t.rows().size(), 4u);
    // A failure ends the turn: it adds its own row, marks the unfinished tool as abandoned and
    // expires r1, which had no answer. The answered r2 keeps its decision.
    t.apply(ev::Failed{"agent crashed"});
    EXPECT_FALSE(t.running());
    EXPECT_EQ(t.rows().back(), T::Row(T::Failure{"agent crashed"}));
    EXPECT_EQ(tool(t, 1).affordance(), Aff::abandoned);
    EXPECT_EQ(T::glyph(Aff::abandoned), std::nullopt);
    EXPECT_TRUE(approval(t, 2).expired);
    EXPECT_EQ(approval(t, 3).decision, D::deny);
    EXPECT_FALSE(approval(t, 3).expired);

    t.decide("r1", D::allowOnce);  // expired: no answer
    EXPECT_FALSE(approval(t, 2).decision);
    t.apply(ev::ApprovalRequested{"r1", "Bash", "rm"});
    // An expired row still occupies its id, so asking again with r1 does not bring it back.
    EXPECT_EQ(t.rows().size(), 5u);
    // Expiring a request by name goes further than the end of a turn: it also clears a decision
    // already made.
    t.expire("r2");
    EXPECT_TRUE(approval(t, 3).expired);
    EXPECT_FALSE(approval(t, 3).decision);

    t.apply(ev::ToolFinished{"a", std::nullopt, "late"});  // a late finish wins
    // A finish without a success value is shown as unknown, neither done nor failed.
    EXPECT_EQ(tool(t, 1).affordance(), Aff::unknown);
    // Pretty printing sorts the keys and leaves slashes unescaped; detail that is not JSON is
    // returned as it came.
    EXPECT_EQ(tool(t, 1).prettyDetail(), "{\n  \"a\": \"x/y\",\n  \"b\": 1\n}");
    EXPECT_EQ(T::ToolRow{.detail = "plain words"}.prettyDetail(), "plain words");
    EXPECT_EQ(T::ToolRow{.detail = "42"}.prettyDetail(), "42");
    EXPECT_EQ(T::glyph(Aff::running), "circle.dotted");
}

TEST(ChatTranscript, SyncsWithBrokerRequests) {
    T t;
    t.send("go");
    t.apply(ev::ApprovalRequested{"old", "Bash", "x"});
    // Two requests belong to pane p1, given in the order b, a. The one for p2 must not enter this
    // transcript.
    std::vector<ApprovalBroker::Pending> pending{{"b", "Edit", "f", "p1"}, {"a", "Bash", "ls", "p1"}, {"z", "Bash", "", "p2"}};
    t.sync(pending, "p1");
    ASSERT_EQ(t.rows().size(), 4u);
    EXPECT_TRUE(approval(t, 1).expired);  // the broker no longer holds it
    // New rows are added in id order, not in the order of the list, so the result is predictable.
    EXPECT_EQ(approval(t, 2).id, "a");
    EXPECT_EQ(approval(t, 3).id, "b");
    const T once = t;
    t.sync(pending, "p1");
    // Syncing again with the same list adds and expires nothing.
    EXPECT_EQ(t, once);
    // Only another pane has a request now, so both open rows of p1 expire.
    t.sync({{"z", "Bash", "", "p2"}}, "p1");
    EXPECT_TRUE(approval(t, 2).expired);
    EXPECT_TRUE(approval(t, 3).expired);
}

TEST(ComposerState, ActiveToken) {
    using K = ComposerState::ActiveToken::Kind;
    struct Case {
        std::string draft;
        std::optional<ComposerState::ActiveToken> expected;
    };
    // A range counts graphemes, starts at the @ and excludes its end: in "é @ab" the mention is 2
    // to 5 although é takes two bytes. A command starts the draft and may contain spaces. A
    // mention must follow whitespace or the start of the draft, and a space after it ends it.
    const std::vector<Case> cases{
        {"/mo", ComposerState::ActiveToken{K::command, "mo", {}}},
        {"/model gpt", ComposerState::ActiveToken{K::command, "model gpt", {}}},
        {"/", ComposerState::ActiveToken{K::command, "", {}}},
        {"hi @", ComposerState::ActiveToken{K::mention, "", {3, 4}}},
        {"hi @ab", ComposerState::ActiveToken{K::mention, "ab", {3, 6}}},
        {"@ab", ComposerState::ActiveToken{K::mention, "ab", {0, 3}}},
        {"é @ab", ComposerState::ActiveToken{K::mention, "ab", {2, 5}}},
        {"mail@ab", std::nullopt},
        {"hi @ab cd", std::nullopt},
        {"plain", std::nullopt},
    };
    for (const auto& c : cases) {
        ComposerState s;
        s.draft = c.draft;
        EXPECT_EQ(s.activeToken(unicode::graphemeCount(c.draft)), c.expected) << c.draft;
    }
    ComposerState s;
    s.draft = "/mo";
    // The query covers the whole command even with the caret after the slash. A caret beyond the
    // three characters, or none, gives no token.
    EXPECT_EQ(s.activeToken(1)->query, "mo");
    EXPECT_FALSE(s.activeToken(9));
    EXPECT_FALSE(s.activeToken(std::nullopt));
}

TEST(ComposerState, PillsAcceptSyncAndRemove) {
    ComposerState s;
    s.draft = "see @sr";
    // The range 4 to 7 covers "@sr". The token replaces it, followed by a space so that typing can
    // go on.
    s.accept({"f1", PillKind::file, "@src/a.txt", "src/a.txt"}, {4, 7});
    EXPECT_EQ(s.draft, "see @src/a.txt ");
    ASSERT_EQ(s.pills.size(), 1u);

    ComposerState sync;
    sync.pills = {{"1", PillKind::file, "@notes", "notes"}, {"2", PillKind::pane, "@api", "p"},
                  {"3", PillKind::image, "@img", "/tmp/i.png"}, {"4", PillKind::memory, "@gone", "m"}};
    // A comma may follow a token, but "@apiv2" and "@api.md" are longer words and do not keep the
    // @api pill. The image pill stays although its token is missing from the draft, because an
    // image is attached without one.
    sync.draft = "@notes, see @apiv2 and @api.md";
    sync.syncPills();
    std::vector<std::string> kept;
    for (const auto& p : sync.pills) kept.push_back(p.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"1", "3"}));

    struct Case {
        std::string draft, expected;
    };
    for (const auto& c : std::vector<Case>{{"see @api now", "see now"}, {"see @api", "see"}, {"@api", ""},
                                           {"look at @api.", "look at."}, {"no token here", "no token here"}}) {
        ComposerState r;
        r.draft = c.draft;
        r.pills = {{"p", PillKind::pane, "@api", "pane-1"}};
        // Removing a pill also takes one neighbouring space, so no double or trailing space is
        // left. The pill goes even if its token is not in the draft.
        r.remove("p");
        EXPECT_EQ(r.draft, c.expected) << c.draft;
        EXPECT_TRUE(r.pills.empty());
    }
}

TEST(ComposerState, QueueAndHold) {
    ComposerState s;
    s.draft = "   ";
    // A blank draft without pills is not worth sending and is not queued.
    s.enqueueCurrent();
    EXPECT_TRUE(s.queue().empty());
    s.pills = {{"i", PillKind::image, "@img", "/tmp/i.png"}};
    s.enqueueCurrent();
    ASSERT_EQ(s.queue().size(), 1u);
    // With an image attached the same blank draft is accepted, and it is stored without trimming.
    EXPECT_EQ(s.queue()[0].draft, "   ");
    EXPECT_TRUE(s.draft.empty());
    EXPECT_TRUE(s.pills.empty());
    s.draft = "second";
    s.enqueueCurrent();

    s.hold();
    EXPECT_TRUE(s.queueHeld());
    // While held, the queue gives out nothing, although two entries wait in it.
    EXPECT_FALSE(s.nextToSend());
    s.releaseHold();
    EXPECT_EQ(s.nextToSend()->draft, "   ");
    const std::string last = s.queue().at(0).id;
    s.hold();
    s.unqueue(last);
    // A hold without entries would have nothing to release, so it ends with the last entry, and
    // holding an empty queue has no effect.
    EXPECT_FALSE(s.queueHeld());
    ComposerState empty;
    empty.hold();
    EXPECT_FALSE(empty.queueHeld());
}

TEST(ComposerState, ExpandedPrompt) {
    // These lookups replace the live panes and the memory store; an unknown id returns nullopt,
    // which drives the fallback cases below.
    const auto screens = [](const std::string& id) -> std::optional<std::string> {
        if (id == "pane-api") return std::string("line 1\nline 2");
        return std::nullopt;
    };
    const auto bodies = [](const std::string& id) -> std::optional<std::string> {
        if (id == "mem-notes") return std::string("B");
        return std::nullopt;
    };
    ComposerState s;
    s.draft = "Compare @api with @notes ";
    s.pills = {{"1", PillKind::pane, "@api", "pane-api"}, {"2", PillKind::memory, "@notes", "mem-notes"}};
    // In the sentence the tokens lose their @, and the contents follow as sections in pill order.
    // The trailing space of the draft is trimmed.
    EXPECT_EQ(s.expandedPrompt(screens, bodies),
              "Compare api with notes\n\n[Pane \"api\" recent screen]\n```\nline 1\nline 2\n```\n\n[Memory \"notes\"]\nB");

    ComposerState image;
    image.pills = {{"i", PillKind::image, "@img", "/tmp/i.png"}};
    // The blank line before the attachment is written even when there is no text.
    EXPECT_EQ(image.expandedPrompt(screens, bodies), "\n\nAttached image: /tmp/i.png");

    ComposerState overlap;
    overlap.draft = "ask @my pane";
    overlap.pills = {{"a", PillKind::pane, "@my", "x"}, {"b", PillKind::pane, "@my pane", "y"}};
    const std::string prompt = overlap.expandedPrompt(screens, bodies);
    // One token begins the other, yet both panes count as mentioned. A pane without a screen gets
    // a placeholder, so the agent can tell that it was asked about. Searching backwards from
    // position 0 makes this a prefix check.
    EXPECT_EQ(prompt.rfind("ask my pane\n\n[Pane \"my\" recent screen]\n```\n(pane screen unavailable)\n```", 0), 0u) << prompt;

    ComposerState files;
    files.draft = "  diff @a.c and @a.c  ";
    files.pills = {{"f", PillKind::file, "@a.c", "src/a.c"}};
    // A file token becomes its path at both places, without an added section.
    EXPECT_EQ(files.expandedPrompt(screens, bodies), "diff src/a.c and src/a.c");

    ComposerState memory;
    memory.draft = "@m";
    memory.pills = {{"m", PillKind::memory, "@m", "raw value"}};
    // When the lookup finds no memory, the value stored in the pill is used as the body.
    EXPECT_EQ(memory.expandedPrompt(screens, bodies), "m\n\n[Memory \"m\"]\nraw value");
}

}  // namespace
}  // namespace kestrune
