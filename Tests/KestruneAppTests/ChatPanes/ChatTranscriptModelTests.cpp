/*
 * Checks which Qt signals and role values ChatTranscriptModel gives for a changing transcript, and
 * what HTML ChatInlineMarkdown makes of a block of text. The model tests change a ChatTranscript
 * with send() and apply(), which the model does not notice until setTranscript() hands it over and
 * it works out the difference. Signal spies then show how much of a view would have to be redrawn.
 * The markdown tests are plain string comparisons and need no application object.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ChatPanes/ChatInlineMarkdown.h"
#include "ChatPanes/ChatTranscriptModel.h"
#include "ChatPanesTestSupport.h"

namespace kestrune {
namespace {

// Each turn gives two rows, since TurnEnded adds none: 2500 turns fill rows 0 to 4999.
ChatTranscript longTranscript(size_t turns) {
    ChatTranscript t;
    for (size_t i = 0; i < turns; ++i) {
        t.send("question " + std::to_string(i));
        t.apply(agentevent::Text{"answer " + std::to_string(i)});
        t.apply(agentevent::TurnEnded{});
    }
    return t;
}

TEST(ChatTranscriptModel, AStreamedTokenChangesOnlyItsRow) {
    testing::shellApp();
    ChatTranscriptModel model;
    ChatTranscript t = longTranscript(2500);  // 5,000 messages
    model.setTranscript(t);
    ASSERT_EQ(model.rowCount(), 5000);
    t.send("and now?");
    t.apply(agentevent::Text{"Str"});

    // The spies are attached after the first load, so they count the later updates alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setTranscript(t);
    EXPECT_EQ(inserted.count(), 1);  // the user row and the reply row, once
    EXPECT_EQ(changed.count(), 0);
    inserted.clear();

    // This piece joins the open reply instead of starting a new row: row 5000 is the question, and
    // row 5001 goes from "Str" to "Streaming".
    t.apply(agentevent::Text{"eaming"});
    model.setTranscript(t);
    ASSERT_EQ(changed.count(), 1);
    // The first two arguments of dataChanged are the first and last index of the changed range.
    // Both being 5001 means that one row is redrawn and the 5000 before it are left alone.
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 5001);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 5001);
    EXPECT_EQ(inserted.count(), 0);
    // A reset would make an attached view throw away all its rows and build them again for each
    // token.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model.data(model.index(5001), ChatTranscriptModel::textRole).toString(), "Streaming");
}

TEST(ChatTranscriptModel, ToolAndApprovalRowsCarryWhatTheCardsShow) {
    testing::shellApp();
    ChatTranscriptModel model;
    ChatTranscript t;
    t.send("go");
    // The rows become 0 for the message, 1 for the tool and 2 to 4 for the approvals: a1 is
    // answered here, a2 elsewhere, and a3 stays open.
    t.apply(agentevent::ToolStarted{"t1", "Bash", "make", R"({"command":"make"})"});
    t.apply(agentevent::ApprovalRequested{"a1", "Bash", "make"});
    t.apply(agentevent::ApprovalRequested{"a2", "Edit", "x"});
    t.apply(agentevent::ApprovalRequested{"a3", "Read", "y"});
    t.decide("a1", AgentApprovalDecision::allowOnce);
    t.markAnsweredElsewhere("a2", AgentApprovalDecision::allowForSession);
    model.setTranscript(t);
    // Reads through to the model at each call, so the same helper shows the new values after the
    // second setTranscript().
    auto at = [&](int row, int role) { return model.data(model.index(row), role).toString(); };
    EXPECT_EQ(at(1, ChatTranscriptModel::kindRole), "tool");
    EXPECT_EQ(at(1, ChatTranscriptModel::verdictRole), "running");
    EXPECT_EQ(at(2, ChatTranscriptModel::approvalTitleRole), "Bash wants to run");
    EXPECT_EQ(at(2, ChatTranscriptModel::allowAllTitleRole), "Allow all Bash in this pane");
    EXPECT_EQ(at(2, ChatTranscriptModel::stateTextRole), "Allowed once");
    EXPECT_EQ(at(3, ChatTranscriptModel::stateTextRole), "Answered elsewhere \u2014 allowed");
    EXPECT_EQ(at(4, ChatTranscriptModel::approvalStateRole), "pending");
    t.apply(agentevent::Failed{"gone"});  // the sweep expires what nobody answered
    model.setTranscript(t);
    EXPECT_EQ(at(4, ChatTranscriptModel::stateTextRole), "Never answered \u2014 this tool was denied");
    EXPECT_EQ(at(1, ChatTranscriptModel::verdictRole), "abandoned");

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_FALSE(model.data(model.index(1), ChatTranscriptModel::expandedRole).toBool());
    // The row is addressed by the tool's id and not by its number, and opening it costs one
    // dataChanged.
    model.toggleExpanded("t1");
    EXPECT_TRUE(model.data(model.index(1), ChatTranscriptModel::expandedRole).toBool());
    EXPECT_EQ(changed.count(), 1);
}

TEST(ChatInlineMarkdown, CodeSpansTakeTheAccentAndBadMarkupShowsPlain) {
    auto html = ChatInlineMarkdown::html("run `make <all>` **now**", "#123456", 11);
    ASSERT_TRUE(html);
    // The angle brackets inside the code span must come out escaped, or they would be read as a
    // tag.
    EXPECT_NE(html->find("color: #123456;\">make &lt;all&gt;</span>"), std::string::npos);
    EXPECT_NE(html->find("<b>now</b>"), std::string::npos);
    // Underscores inside a word and a star with blanks around it are not emphasis, so the text has
    // to come through unchanged.
    auto snake = ChatInlineMarkdown::html("keep snake_case_names and 2 * 3", "#1", 11);
    ASSERT_TRUE(snake);
    EXPECT_NE(snake->find("snake_case_names and 2 * 3"), std::string::npos);
}

// A delimiter nothing closes is text, and the rest of the block keeps its formatting; a link's
// address keeps the parentheses it holds.
TEST(ChatInlineMarkdown, UnclosedDelimitersStayTextAndLinksKeepTheirParentheses) {
    // For a link, the parentheses inside the address are counted: with (1)(2) inside, the third
    // closing one ends the link. If the outer one is never closed, as in the case with "rest", the
    // whole text stays as typed.
    const struct {
        const char* markdown;
        const char* html;
    } cases[] = {
        {"def f(*args, **kwargs): **note** it", "def f(*args, **kwargs): <b>note</b> it"},
        {"use *args and **kwargs with `f(x)`", "use *args and **kwargs with <span style=\"font-family: monospace; font-size: 11.0px; color: #1;\">f(x)</span>"},
        {"an `unclosed span and *this*", "an `unclosed span and <i>this</i>"},
        {"**never closed", "**never closed"},
        {"see [Foo](https://en.wikipedia.org/wiki/Foo_(bar)) and _more_",
         "see <a href=\"https://en.wikipedia.org/wiki/Foo_(bar)\">Foo</a> and <i>more</i>"},
        {"[a](https://x.test/(1)(2)).", "<a href=\"https://x.test/(1)(2)\">a</a>."},
        {"[open](https://x.test/(1) rest", "[open](https://x.test/(1) rest"},
        {"*a **b** c*", "<i>a <b>b</b> c</i>"},
    };
    for (const auto& c : cases) {
        auto html = ChatInlineMarkdown::html(c.markdown, "#1", 11);
        ASSERT_TRUE(html) << c.markdown;
        // The comparison is exact and includes the wrapping span, whose pre-wrap style keeps runs
        // of blanks and line breaks as written.
        EXPECT_EQ(*html, "<span style=\"white-space: pre-wrap;\">" + std::string(c.html) + "</span>") << c.markdown;
    }
}

}  // namespace
}  // namespace kestrune
