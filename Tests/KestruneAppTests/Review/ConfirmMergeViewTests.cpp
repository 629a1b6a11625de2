/*
 * Drives the merge confirmation sheet in the real window content, from requests entered in the
 * shared PendingMergeCenter to the decisions its keys record there. Decisions can be read right
 * after a key press, while the sheet's change to the next request has to be waited for.
 */
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

#include "ReviewTestSupport.h"
#include "Review/PendingMergeCenter.h"
#include "../Shell/QuickTestItems.h"

namespace kestrune {
namespace {

using testing::findItem;

TEST(ConfirmMergeViewTest, TheWindowShowsTheOldestUndecidedRequestAndItsKeysAnswerIt) {
    testing::reviewApp();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    PendingMergeCenter& center = PendingMergeCenter::shared();
    const Date deadline = dates::now() + std::chrono::seconds(180);
    // B7 is entered before A9 although it sorts after it, and both share one deadline, so seeing
    // B7 first shows that the order of entry counts.
    center.begin("B7", "kestrune/b7", "main", "Refactor the parser.\n\nKeeps the old API.", "platform", "Nightly", deadline);
    // A rationale of blanks and a line feed counts as none, and the empty origin strings hide the
    // provenance line.
    center.begin("A9", "kestrune/a9", "main", "  \n", "", "", deadline);

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Gives null for an item that is absent or hidden, so text() below returns "" in both cases
    // and never reads from a null item.
    auto shown = [&](const char* name) {
        QQuickItem* item = findItem(view.contentItem(), name);
        return item && item->isVisible() ? item : nullptr;
    };
    auto text = [&](const char* name) { return shown(name) ? shown(name)->property("text").toString().toStdString() : ""; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("ConfirmMergeView") != nullptr; }));
    EXPECT_EQ(text("ConfirmMergeTitle"), "Confirm merge");
    EXPECT_EQ(text("ConfirmMergeExplanation"),
              "An agent wants to squash-merge kestrune/b7 into main. This removes the worktree and deletes the branch.");
    EXPECT_TRUE(shown("ConfirmMergeProvenance"));
    EXPECT_TRUE(shown("ConfirmMergeRationale"));
    EXPECT_FALSE(shown("ConfirmMergeNoRationale"));
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/confirm-merge.png");

    // Super+Return merges B7's; the sheet moves on to A9's, which has no origin and no rationale.
    QTest::keyClick(&view, Qt::Key_Return, Qt::MetaModifier);
    EXPECT_EQ(center.confirmations().pending.at("B7").decision, MergeConfirmations::Decision::approved);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("ConfirmMergeExplanation").find("kestrune/a9") != std::string::npos; }));
    EXPECT_FALSE(shown("ConfirmMergeProvenance"));
    EXPECT_TRUE(shown("ConfirmMergeNoRationale"));

    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(center.confirmations().pending.at("A9").decision, MergeConfirmations::Decision::declined);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown("ConfirmMergeView"); }));
    // The center is shared by the whole process and keeps decided requests in pending, so they are
    // cleared here or later tests would find them.
    center.clear("A9");
    center.clear("B7");
}

}  // namespace
}  // namespace kestrune
