/*
 * Runs the chat pane's QML view in a software-rendered window, with FakeAgents scripts answering
 * for the agent programs, and checks both what shows and what reaches the agent. ChatView loads
 * the view, waits until the window can take input, and reads the controller from the root item;
 * tests then find items by object name, click, type, and pump the event loop until a condition
 * holds. Plans and recorded calls are files shared by the whole process, so a test resets and
 * plans them before it sends. The last test needs no window: it opens stores one after another
 * over one folder, as a restart would.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include "Agents/ApprovalBroker.h"
#include "ChatPanes/ChatComposerController.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatPaneController.h"
#include "ChatPanes/ChatPaneStore.h"
#include "ChatPanes/ChatTranscriptModel.h"
#include "ChatPanesTestSupport.h"

namespace kestrune {
namespace {

using testing::FakeAgents;

// Depth-first search in which the first match wins. A hidden match is passed over, so nullptr
// means either that no such item exists or that none of them is visible; tests rely on this to
// assert that something does not show. Visibility in Qt Quick takes the parents into account, so
// an item inside a hidden parent is not found either.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// Unlike findItem(), this counts hidden matches too, and it includes the starting item itself.
// Rows for which the list has not built an item yet cannot be counted.
int countItems(QQuickItem* item, const QString& name) {
    if (!item) return 0;
    int n = item->objectName() == name ? 1 : 0;
    for (QQuickItem* child : item->childItems()) n += countItems(child, name);
    return n;
}

// The constructor checks with EXPECT because gtest's ASSERT macros return from the enclosing
// function and do not compile in a constructor.
struct ChatView {
    explicit ChatView(const std::string& paneID, const std::string& kind = "claude",
                      std::optional<std::string> root = std::nullopt, int height = 720) {
        testing::shellApp();
        // Qt wants the graphics API chosen before the first Qt Quick window is made. Software
        // rendering lets the tests run without a GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        view = std::make_unique<QQuickView>();
        // Initial properties are applied while the root object is created, so they have to be in
        // place before setSource(). A root of nullopt becomes a new temporary folder, but an empty
        // string is passed on as it is, which gives a pane with no folder yet.
        view->setInitialProperties({{"paneID", QString::fromStdString(paneID)},
                                    {"kind", QString::fromStdString(kind)},
                                    {"workspaceRoot", QString::fromStdString(root.value_or(testing::makeTempDir("ws").string()))}});
        // The root item follows the window's size, so the height argument really limits the room
        // inside the pane.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(640, height);
        view->setSource(QUrl("qrc:/Kestrune/ChatPanes/ChatPaneView.qml"));
        EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        // Key clicks reach an item through the window's focus, so the window must be exposed and
        // active before a test types.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        // This is nullptr if the root has no such property or the property holds another type,
        // which is why the first test asserts on it before use.
        controller = view->rootObject()->property("controller").value<ChatPaneController*>();
    }
    QQuickItem* item(const char* name) { return findItem(view->rootObject(), name); }
    // A failed ASSERT leaves click() alone; the test that called it is marked as failed but goes
    // on. The click lands on the target's centre in scene coordinates: an item of 100 by 40 whose
    // corner is at (10, 20) is clicked at (60, 40).
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        QPointF center = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, center.toPoint());
    }
    // Waits for the focus after the click, since keys sent earlier would go to whichever item had
    // it before. The text is sent one char at a time, which suits ASCII.
    void typeIntoComposer(const std::string& text) {
        QQuickItem* field = item("ChatComposerField");
        click(field);
        ASSERT_TRUE(testing::pumpUntil([&] { return field->hasActiveFocus(); }, std::chrono::seconds(3)));
        for (char ch : text) QTest::keyClick(view.get(), ch);
    }
    // The picture is for a person to look at. Nothing here reads it back, and the result of save()
    // is ignored, so a failed write does not fail the test.
    void grab(const std::string& name) { view->grabWindow().save(QString::fromStdString("/tmp/" + name + ".png")); }
    std::unique_ptr<QQuickView> view;
    ChatPaneController* controller = nullptr;
};

TEST(ChatPaneView, ATypedMessageRunsTheAgentAndItsReplyShows) {
    FakeAgents::shared().reset();
    // The fake program reads its plan when it starts, so the plan has to be on disk before the
    // message is sent.
    FakeAgents::shared().plan("claude", {{"stream", testing::chatFixture("claude-turn.jsonl").string()}});
    ChatView v("view-pane-1");
    ASSERT_NE(v.controller, nullptr);
    ASSERT_TRUE(v.controller->attached());
    // An empty conversation says what the pane does and what to type, inside the pane.
    QQuickItem* hint = v.item("ChatEmptyHint");
    ASSERT_NE(hint, nullptr) << "an empty chat pane says nothing; rows: " << v.controller->transcript()->rowCount();
    EXPECT_EQ(v.item("ChatEmptyHintTitle")->property("text").toString(), "Chat with Claude");
    const QString folder = v.view->rootObject()->property("workspaceRoot").toString();
    EXPECT_TRUE(v.item("ChatEmptyHintText")->property("text").toString().contains(folder));
    // The hint's rectangle is mapped into the list's own coordinates: a top of at least 0 and a
    // bottom within the list's height mean that it is not cut off above or below.
    const QRectF inList = hint->mapRectToItem(v.item("ChatTranscript"), QRectF(0, 0, hint->width(), hint->height()));
    EXPECT_GE(inList.top(), 0);
    EXPECT_LE(inList.bottom(), v.item("ChatTranscript")->height());
    QQuickItem* field = v.item("ChatComposerField");
    v.click(field);
    // Waiting here rather than through typeIntoComposer() means that a focus that never comes ends
    // this test, not just the helper.
    ASSERT_TRUE(testing::pumpUntil([&] { return field->hasActiveFocus(); }, std::chrono::seconds(3)));
    for (char ch : std::string("hello there")) QTest::keyClick(v.view.get(), ch);
    // Read before Return is pressed, this shows that the keys reached the controller's draft.
    // After the turn the draft must be empty again.
    EXPECT_EQ(v.controller->composer()->draft(), "hello there");
    QTest::keyClick(v.view.get(), Qt::Key_Return);
    // The fake records its call before it replays its stream, so a recorded call shows that the
    // program started, not that the turn is over. The second wait covers the rest of the turn.
    ASSERT_TRUE(testing::pumpUntil([&] { return FakeAgents::shared().calls("claude").size() == 1; }));
    ASSERT_TRUE(testing::pumpUntil([&] { return !v.controller->conversation()->transcript().running(); }));
    EXPECT_EQ(v.controller->composer()->draft(), "");
    // The recorded argv leaves out the program's own name, and the prompt is its last word.
    EXPECT_EQ(FakeAgents::shared().calls("claude")[0]["argv"].back(), "hello there");
    auto* model = v.controller->transcript();
    ASSERT_GT(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(0), ChatTranscriptModel::kindRole).toString(), "user");
    EXPECT_EQ(v.item("ChatEmptyHint"), nullptr) << "the hint stays over the conversation";
    // The list builds its items some time after the model changes, so the count is polled.
    // countItems() is enough because the header has to exist, not to be in sight.
    EXPECT_TRUE(testing::pumpUntil([&] { return countItems(v.view->rootObject(), "ChatToolCardHeader") >= 1; },
                                   std::chrono::seconds(2)));
    v.grab("chat-pane-turn");
    EXPECT_NE(v.item("ChatComposerSend"), nullptr);

    // "/" opens the completion list; Escape closes it.
    QTest::keyClick(v.view.get(), '/');
    ASSERT_TRUE(testing::pumpUntil([&] { return v.item("ChatComposerCompletions") != nullptr; }, std::chrono::seconds(2)));
    v.grab("chat-pane-view");
    QTest::keyClick(v.view.get(), Qt::Key_Escape);
    EXPECT_FALSE(v.controller->composer()->popoverVisible());
    ChatPaneStore::shared().forget("view-pane-1");
}

TEST(ChatPaneView, AnApprovalCardAnswersTheBrokerFromItsButton) {
    FakeAgents::shared().reset();
    // The agent prints nothing and sleeps for 20 seconds, which keeps the turn running while the
    // card is shown and answered.
    FakeAgents::shared().plan("claude", {{"sleep", 20}});
    ChatView v("view-pane-2");
    ChatConversation* conversation = v.controller->conversation();
    ASSERT_NE(conversation, nullptr);
    conversation->send("run it");
    std::optional<AgentApprovalDecision> answer;
    // The fake never calls the approval hook, so the test puts the request to the broker itself;
    // the pane id is what leads it to this view. sharedBroker() returns something callable that
    // gives the broker, hence the second pair of parentheses. The callback writes to a local by
    // reference, so the test has to wait for the answer before it returns.
    ChatPaneStore::sharedBroker()().request("view-req", "Bash", "make test", "view-pane-2",
                                           [&](AgentApprovalDecision d) { answer = d; });
    ASSERT_TRUE(testing::pumpUntil([&] { return v.item("ChatApprovalAllow") != nullptr; }, std::chrono::seconds(5)));
    v.grab("chat-pane-approval");
    v.click(v.item("ChatApprovalAllow"));
    ASSERT_TRUE(testing::pumpUntil([&] { return answer.has_value(); }, std::chrono::seconds(3)));
    EXPECT_EQ(*answer, AgentApprovalDecision::allowOnce);
    // The card stays after the answer and tells the decision in words.
    auto* state = v.item("ChatApprovalState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->property("text").toString(), "Allowed once");
    // The 5 second limit is shorter than the planned sleep of 20, so the turn is expected to end
    // through interrupt() and not by itself.
    conversation->session().interrupt();
    ASSERT_TRUE(testing::pumpUntil([&] { return !conversation->transcript().running(); }, std::chrono::seconds(5)));
    ChatPaneStore::shared().forget("view-pane-2");
}

TEST(ChatPaneView, FiveThousandMessagesBuildOnlyWhatShows) {
    ChatView v("view-pane-3", "kimi");
    ChatConversation* conversation = v.controller->conversation();
    ASSERT_NE(conversation, nullptr);
    // The transcript is built by hand and no agent program runs. Each turn adds two rows, the
    // question and the answer, and TurnEnded adds none, so 2500 turns give the 5000 rows the list
    // must count.
    ChatTranscript t;
    for (int i = 0; i < 2500; ++i) {
        t.send("question " + std::to_string(i));
        t.apply(agentevent::Text{"answer with `code` " + std::to_string(i)});
        t.apply(agentevent::TurnEnded{});
    }
    conversation->setTranscript(t);
    // A condition that stays false makes pumpUntil() run the event loop for the full 300 ms, which
    // gives the list time to lay itself out. The result is of no interest.
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    auto* list = v.item("ChatTranscript");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 5000);
    // The contentItem is the parent of the row items that exist right now. Fewer than 100 children
    // for 5000 rows shows that the list builds rows as they come into view, which keeps a long
    // conversation cheap.
    auto* content = list->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    EXPECT_LT(content->childItems().size(), 100);
    EXPECT_EQ(v.item("ChatAutomationBanner"), nullptr);  // Kimi has no approvals to lose
    v.grab("chat-pane-long");
    ChatPaneStore::shared().forget("view-pane-3");
}

// The pane's folder reaches the view after its conversation was made (the pane area binds it
// late): the agent still works in that folder, not in the home folder.
TEST(ChatPaneView, TheAgentWorksInTheFolderBoundAfterTheConversationWasMade) {
    FakeAgents::shared().reset();
    FakeAgents::shared().plan("claude", {{"stream", testing::chatFixture("claude-turn.jsonl").string()}});
    // An empty string, not nullopt: nullopt would give the view a temporary folder from the start
    // and there would be nothing left to bind late.
    ChatView v("view-pane-late-folder", "claude", std::string());
    ASSERT_TRUE(v.controller->attached());
    // The fake reports os.getcwd(), which has symbolic links resolved. The temporary folder can
    // lie behind such a link, as on macOS, so the expected path is made canonical or the
    // comparison would fail on equal folders.
    const std::string folder = std::filesystem::canonical(testing::makeTempDir("late-ws")).string();
    v.view->rootObject()->setProperty("workspaceRoot", QString::fromStdString(folder));
    v.typeIntoComposer("where am i");
    QTest::keyClick(v.view.get(), Qt::Key_Return);
    ASSERT_TRUE(testing::pumpUntil([&] { return FakeAgents::shared().calls("claude").size() == 1; }));
    EXPECT_EQ(FakeAgents::shared().calls("claude")[0]["cwd"], folder);
    ASSERT_TRUE(testing::pumpUntil([&] { return !v.controller->conversation()->transcript().running(); }));
    ChatPaneStore::shared().forget("view-pane-late-folder");
}

// In a short pane the "@" list is as tall as the room above the composer and scrolls.
TEST(ChatPaneView, TheMentionListStaysInsideAShortPane) {
    // The files exist before the view opens on this root, so the "@" list has eight entries to
    // offer.
    auto root = testing::makeTempDir("mention-ws");
    for (int i = 0; i < 8; ++i) testing::writeFile(root / ("file" + std::to_string(i) + ".txt"), "x");
    ChatView v("view-pane-mentions", "claude", root.string(), 240);
    v.typeIntoComposer("@");
    QQuickItem* list = nullptr;
    // The assignment inside the condition keeps the item that was found for the checks below.
    ASSERT_TRUE(testing::pumpUntil([&] { return (list = v.item("ChatComposerCompletions")) != nullptr; },
                                   std::chrono::seconds(3)));
    v.grab("chat-pane-mentions-short");
    // A negative y in the root's coordinates would mean that the list reaches past the pane's
    // upper edge. The height check rules out the opposite mistake, a list that fits because it has
    // shrunk to almost nothing.
    EXPECT_GE(list->mapToItem(v.view->rootObject(), QPointF(0, 0)).y(), 0.0);
    EXPECT_GT(list->height(), 40.0);
    ChatPaneStore::shared().forget("view-pane-mentions");
}

// A pane shown as a chat comes back so after a restart: the choice, the permission mode, the
// rows, and the agent's session, which the next message carries on. Closing the pane drops it.
TEST(ChatPaneStoreKeep, AChatPaneComesBackAfterARestartWithItsConversation) {
    testing::shellApp();
    FakeAgents::shared().reset();
    FakeAgents::shared().plan("claude", {{"stream", testing::chatFixture("claude-turn.jsonl").string()}});
    const auto folder = testing::makeTempDir("chat-keep");
    const std::string ws = std::filesystem::canonical(testing::makeTempDir("keep-ws")).string();
    // Declared outside the block so that the rows outlive the first store and can be compared with
    // what the second one loads.
    std::vector<ChatTranscript::Row> rows;
    {
        // The first store is destroyed at the end of this block, before the second is made, so
        // what the second knows of the pane has to come from the files in keepFolder. Both are
        // separate from ChatPaneStore::shared().
        ChatPaneStore before;
        before.keepFolder = folder;
        before.setOverride("kept-pane", true);
        before.setPermission(ChatPermissionMode::autoRun, "kept-pane");
        ChatConversation* c = before.conversation("kept-pane", AgentPane::Kind::claude, ws, "claude");
        ASSERT_NE(c, nullptr);
        c->send("first question");
        // Both halves are needed: the call count shows that the program was started, and running()
        // shows that its turn has ended and the rows are complete.
        ASSERT_TRUE(testing::pumpUntil([&] { return FakeAgents::shared().calls("claude").size() == 1 && !c->transcript().running(); }));
        rows = c->transcript().rows();
        ASSERT_GT(rows.size(), 2u);
    }
    ChatPaneStore after;
    after.keepFolder = folder;
    // override() gives an optional, so a kept choice compares equal to true while a pane without a
    // record gives nullopt.
    EXPECT_EQ(after.override("kept-pane"), true);
    ChatConversation* c = after.conversation("kept-pane", AgentPane::Kind::claude, ws, "claude");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->permissions(), ChatPermissionMode::autoRun);
    EXPECT_EQ(c->transcript().rows(), rows);
    EXPECT_FALSE(c->transcript().running());
    c->send("second question");
    ASSERT_TRUE(testing::pumpUntil([&] { return FakeAgents::shared().calls("claude").size() == 2 && !c->transcript().running(); }));
    auto argv = FakeAgents::shared().calls("claude")[1]["argv"].get<std::vector<std::string>>();
    auto resume = std::find(argv.begin(), argv.end(), "--resume");
    // Checked before the iterator is read, as it points past the end when the flag is missing. The
    // word after the flag is the session id from the first store's turn, so the second message
    // carries on that session.
    ASSERT_NE(resume, argv.end());
    EXPECT_EQ(*(resume + 1), "s2");

    // A file that is not ours is left alone and gives nothing; a closed pane keeps nothing.
    testing::writeFile(folder / "odd-pane.json", "{not json");
    EXPECT_EQ(after.override("odd-pane"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(folder / "odd-pane.json"));
    after.forget("kept-pane");
    EXPECT_FALSE(std::filesystem::exists(folder / "kept-pane.json"));
    // A third store over the same folder shows that the choice is gone from disk, and not just
    // from the memory of the store that forgot it.
    ChatPaneStore later;
    later.keepFolder = folder;
    EXPECT_EQ(later.override("kept-pane"), std::nullopt);
}

}  // namespace
}  // namespace kestrune
