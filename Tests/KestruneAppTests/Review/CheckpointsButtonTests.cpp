/*
 * Tests a pane's git checkpoints at three levels: the texts made from counts and ages, the
 * controller working on a real scratch repository, and the QML button with its popover in a real
 * window. The controller delivers its lists and finished restores later, through the event loop,
 * so tests act, wait with settle() and then look at rows, errors and files. Checkpoints are either
 * captured from the work tree or written by hand as commits under refs/kestrune/ckpt, followed by
 * the pane id and a number.
 */
#include <fstream>
#include <functional>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "ReviewTestSupport.h"
#include "Review/CheckpointsController.h"
#include "../Shell/QuickTestItems.h"

namespace kestrune {
namespace {

using testing::git;
using testing::ScratchRepo;
using testing::writeFile;
namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened, so a comparison with expected content
// fails for a missing file too.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CheckpointsTextTest, CountsAgesAndWarnings) {
    // An unknown count and a count of zero both give no text.
    EXPECT_EQ(CheckpointsController::filesText(std::nullopt), "");
    EXPECT_EQ(CheckpointsController::filesText(0), "");
    EXPECT_EQ(CheckpointsController::filesText(1), "\u00b7 1 file");
    EXPECT_EQ(CheckpointsController::filesText(2), "\u00b7 2 files");
    EXPECT_EQ(CheckpointsController::siblingText(0), "");
    EXPECT_EQ(CheckpointsController::siblingText(1), "1 other running pane share this repo \u2014 its work will be affected too.");
    EXPECT_EQ(CheckpointsController::siblingText(3), "3 other running panes share this repo \u2014 their work will be affected too.");
    const Date now = dates::now();
    using std::chrono::minutes;
    // Both times come from the same `now`, so the ages are exact however slowly the test runs.
    EXPECT_EQ(CheckpointsController::age(now - std::chrono::seconds(5), now), "now");
    EXPECT_EQ(CheckpointsController::age(now - minutes(5), now), "5 min ago");
    // 185 minutes are 3 hours and 5 minutes; the rest is dropped, not rounded up.
    EXPECT_EQ(CheckpointsController::age(now - minutes(185), now), "3 hr ago");
    // 1440 minutes is exactly the point where hours turn into days.
    EXPECT_EQ(CheckpointsController::age(now - minutes(60 * 24), now), "1 day ago");
}

// googletest builds a new fixture for each test, so every test has its own repository. The member
// r is constructed before SetUp() runs.
class CheckpointsControllerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::reviewApp(); }
    ScratchRepo r;
    // Turns the event loop until the condition holds or 10 seconds have passed. A plain sleep
    // would not do, since the controller's results arrive as events.
    static bool settle(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
};

TEST_F(CheckpointsControllerTest, ListsNewestFirstAndRestoresAfterConfirmation) {
    writeFile(r.repo / "file.txt", "first turn\n");
    ASSERT_TRUE(GitCheckpoint::capture("p1", "turn 1", r.path()));
    writeFile(r.repo / "file.txt", "second turn\n");
    writeFile(r.repo / "more.txt", "more\n");
    ASSERT_TRUE(GitCheckpoint::capture("p1", "turn 2", r.path()));
    writeFile(r.repo / "file.txt", "broken by the agent\n");

    CheckpointsController c("p1", "claude", r.path());
    // Short enough that the test can also wait for the notice to go away, yet long enough for the
    // polling in settle() to see it.
    c.restoredNoticeMilliseconds = 200;
    int siblings = 0;
    c.runningSiblingsInSameRepo = [&] { return siblings; };
    c.appear();
    ASSERT_TRUE(settle([&] { return c.isRepo(); }));
    c.setShowing(true);
    // setShowing(true) has to raise the loading flag before it returns; otherwise the wait below
    // could pass on the old, empty list.
    EXPECT_TRUE(c.loading());
    ASSERT_TRUE(settle([&] { return !c.loading(); }));
    ASSERT_EQ(c.rows().size(), 2u);
    // rfind with position 0 tests for a prefix. The subject goes on after the turn's name, so it
    // is not compared whole.
    EXPECT_EQ(c.rows()[0].info.subject.rfind("turn 2", 0), 0u);
    // Files are counted against the work tree as it is now. Since turn 2 only file.txt has
    // changed, giving 1; since turn 1 file.txt has changed and more.txt has been added, giving 2.
    EXPECT_EQ(c.rows()[0].files, 1);
    EXPECT_EQ(c.rows()[1].files, 2);

    c.askRestore(1);
    EXPECT_EQ(c.siblingWarning(), "");
    // The callback is asked each time the warning is read, so a pane that starts while the
    // question is open still shows up in it.
    siblings = 2;
    EXPECT_NE(c.siblingWarning().indexOf("2 other running panes"), -1);
    EXPECT_TRUE(c.confirmQuestion().startsWith("Restore this pane's files to "));
    // Closing the popover drops the confirmation.
    c.setShowing(false);
    // An index of -1 means that no row is waiting for confirmation, so the test has to ask again
    // after reopening.
    EXPECT_EQ(c.confirmIndex(), -1);
    c.setShowing(true);
    ASSERT_TRUE(settle([&] { return !c.loading(); }));

    c.askRestore(1);
    c.confirmRestore();
    EXPECT_EQ(c.confirmIndex(), -1);
    ASSERT_TRUE(settle([&] { return c.justRestored(); }));
    EXPECT_EQ(readFile(r.repo / "file.txt"), "first turn\n");
    // more.txt did not exist at turn 1. A restore therefore also removes files that were added
    // later, not just rewrites the ones it knows.
    EXPECT_FALSE(fs::exists(r.repo / "more.txt"));
    // The safety checkpoint of the broken state is now on top.
    ASSERT_TRUE(settle([&] { return !c.loading() && c.rows().size() == 3; }));
    EXPECT_EQ(c.rows()[0].info.subject.rfind("claude (before restore)", 0), 0u);
    // The notice clears itself after the 200 milliseconds set above, without another call.
    EXPECT_TRUE(settle([&] { return !c.justRestored(); }));
    EXPECT_FALSE(c.restoreError());
}

// Covers two ways to fail: a refusal before git is used, and an error from git itself. After both,
// file.txt must still hold "current".
TEST_F(CheckpointsControllerTest, ARefusedOrFailedRestoreSaysWhyAndChangesNothing) {
    writeFile(r.repo / "file.txt", "checkpointed\n");
    ASSERT_TRUE(GitCheckpoint::capture("p1", "turn 1", r.path()));
    writeFile(r.repo / "file.txt", "current\n");
    CheckpointsController c("p1", "claude", r.path());
    c.setShowing(true);
    ASSERT_TRUE(settle([&] { return !c.loading() && c.rows().size() == 1; }));

    // An agent busy in the main checkout: the gate refuses.
    AgentPane busy;
    // The id differs from the controller's own pane "p1", so this counts as somebody else's work
    // in the same checkout.
    busy.id = "other";
    busy.kind = AgentPane::Kind::codex;
    busy.status = AgentPane::Status::running;
    busy.name = "Ada";
    c.spaceForRepo = [&](const std::string& path) -> std::optional<WorkspaceSpace> {
        return WorkspaceSpace::make(path, "proj", path, WorkspaceSpace::Tint::blue, path, std::nullopt, false, std::nullopt,
                                    {}, {WorkspaceTab::make("t1", "one", {busy})});
    };
    c.askRestore(0);
    c.confirmRestore();
    // Checked without settle(): the refusal has to be there when confirmRestore() returns.
    ASSERT_TRUE(c.restoreError());
    EXPECT_NE(c.restoreError()->find("Ada is working in the main checkout"), std::string::npos) << *c.restoreError();
    EXPECT_EQ(readFile(r.repo / "file.txt"), "current\n");
    // Unlike the pending confirmation, the error outlives closing and reopening the popover, so
    // the user can still read it.
    c.setShowing(false);
    c.setShowing(true);
    EXPECT_TRUE(c.restoreError());

    // git fails: "Restore failed" with its message, and the files stay.
    c.spaceForRepo = nullptr;
    // Makes HEAD itself the single checkpoint of a second pane. git ends its output with a
    // newline, and substr(0, 40) keeps just the hash. The one row listed for p2 also shows that
    // the checkpoint of p1 is not mixed in.
    git(r.repo, {"update-ref", "refs/kestrune/ckpt/p2/1", git(r.repo, {"rev-parse", "HEAD"}).substr(0, 40)});
    CheckpointsController broken("p2", "claude", r.path());
    broken.setShowing(true);
    ASSERT_TRUE(settle([&] { return !broken.loading() && broken.rows().size() == 1; }));
    // Loose objects lie in folders named by the first two digits of their hash, so a tree 3fa9...
    // is under objects/3f. Removing that folder leaves the checkpoint listed but its tree
    // unreadable. It has to happen after the list has loaded, because the hash is taken from the
    // row.
    fs::remove_all(r.repo / ".git" / "objects" / broken.rows()[0].info.tree.substr(0, 2));
    broken.askRestore(0);
    broken.confirmRestore();
    ASSERT_TRUE(settle([&] { return broken.restoreError().has_value(); }));
    EXPECT_EQ(broken.restoreError()->rfind("Restore failed: ", 0), 0u) << *broken.restoreError();
    // Some text has to follow the prefix, so that git's own message reaches the user.
    EXPECT_GT(broken.restoreError()->size(), std::string("Restore failed: ").size());
    EXPECT_FALSE(broken.justRestored());
    EXPECT_EQ(readFile(r.repo / "file.txt"), "current\n");
}

TEST_F(CheckpointsControllerTest, TheButtonShowsOnlyInAWorkTreeAndItsPopoverLists) {
    // Draws without a GPU. The choice has to be made before the window sets up its scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const fs::path plain = testing::makeTempDir("plain");
    CheckpointsController outside("p", "claude", plain.string());
    writeFile(r.repo / "file.txt", "x\n");
    const QString subject = "turn 1: keep every pane's name across a restart of the whole application window";
    ASSERT_TRUE(GitCheckpoint::capture("p", subject.toStdString(), r.path()));
    CheckpointsController inside("p", "claude", r.path());

    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Review/CheckpointsButton.qml"));
    QQuickWindow window;
    window.resize(420, 260);
    auto make = [&](CheckpointsController& c, double x) {
        auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject*>(&c)}}));
        EXPECT_TRUE(item) << component.errorString().toStdString();
        // This sets the visual parent, which does not own the item. The test deletes both items
        // itself at the end, while the engine and the controllers still exist.
        item->setParentItem(window.contentItem());
        item->setPosition({x, 10});
        return item;
    };
    QQuickItem* none = make(outside, 10);
    QQuickItem* button = make(inside, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(settle([&] { return inside.isRepo(); }));
    // The controller outside a repository has no change to wait for, so a short pause gives a
    // wrongly shown button the time to appear.
    QTest::qWait(100);
    EXPECT_FALSE(none->isVisible());
    // A hidden button must not leave a gap in a row of items, so its width is checked besides its
    // visibility.
    EXPECT_EQ(none->implicitWidth(), 0);
    EXPECT_TRUE(button->isVisible());

    // The second button starts at (40, 10), so this point is 10 pixels inside it on both axes.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_TRUE(inside.showing());
    ASSERT_TRUE(settle([&] { return !inside.loading() && inside.rows().size() == 1; }));
    QTest::qWait(100);
    // With the variable set, the open popover is also saved as a picture; the checks do not depend
    // on it.
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) window.grabWindow().save(QString(dir) + "/checkpoints.png");

    // A long subject is cut in its middle, and the whole of it is the row's tooltip.
    QQuickItem* label = testing::findVisibleItem(window.contentItem(), "CheckpointSubject");
    ASSERT_TRUE(label);
    // The text property holds the full string even when the label is drawn shortened, so it can
    // serve as the text to look for in the tooltip.
    const QString whole = label->property("text").toString();
    EXPECT_TRUE(whole.startsWith(subject)) << whole.toStdString();
    EXPECT_TRUE(label->property("truncated").toBool());
    // Searches the item tree for another visible text equal to the whole subject. The label itself
    // is left out, or it would always match.
    std::function<bool(QQuickItem*)> showsWhole = [&](QQuickItem* item) {
        if (item != label && item->isVisible() && item->inherits("QQuickText") && item->property("text").toString() == whole)
            return true;
        for (auto* child : item->childItems())
            if (showsWhole(child)) return true;
        return false;
    };
    // Nothing may show the whole text before the mouse moves; otherwise the check after it would
    // not prove that hovering brings the tooltip.
    EXPECT_FALSE(showsWhole(window.contentItem()));
    QTest::mouseMove(&window, label->mapToScene({20, label->height() / 2}).toPoint());
    EXPECT_TRUE(settle([&] { return showsWhole(window.contentItem()); }));
    delete none;
    delete button;
}

// Two checkpoints of one pane differ only in the time at the end of their subjects: their rows
// must not read the same. Escape closes the popover and gives the keys back to what had them.
TEST_F(CheckpointsControllerTest, RowsOfOnePaneReadApartAndEscapeClosesThePopover) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    writeFile(r.repo / "file.txt", "x\n");
    const std::string tree = git(r.repo, {"write-tree"}).substr(0, 40);
    const std::string head = git(r.repo, {"rev-parse", "HEAD"}).substr(0, 40);
    int seq = 0;
    // The commits are written by hand so that the times are fixed. Tree, parent and the start of
    // the message are equal, and the subjects first differ in the minutes, 05:07 against 09:31.
    for (const char* at : {"2026-12-19T14:05:07Z", "2026-12-19T14:09:31Z"}) {
        const std::string commit =
            git(r.repo, {"commit-tree", tree, "-p", head, "-m", std::string("add modulo function 2: ") + at}).substr(0, 40);
        git(r.repo, {"update-ref", "refs/kestrune/ckpt/p/" + std::to_string(++seq), commit});
    }
    CheckpointsController c("p", "add modulo function 2", r.path());

    QQmlEngine engine;
    QQmlComponent terminalComponent(&engine);
    // Stands in for the terminal: it can take the focus and counts each Escape that reaches it.
    terminalComponent.setData(
        "import QtQuick; Item { width: 200; height: 20; property int escapes: 0; Keys.onEscapePressed: escapes++ }", QUrl());
    QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Review/CheckpointsButton.qml"));
    QQuickWindow window;
    window.resize(420, 260);
    auto* terminal = qobject_cast<QQuickItem*>(terminalComponent.create());
    ASSERT_TRUE(terminal) << terminalComponent.errorString().toStdString();
    terminal->setParentItem(window.contentItem());
    terminal->setPosition({10, 230});
    auto* button = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject*>(&c)}}));
    ASSERT_TRUE(button) << component.errorString().toStdString();
    button->setParentItem(window.contentItem());
    button->setPosition({40, 10});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(settle([&] { return c.isRepo() && button->isVisible(); }));
    // The focus has to be here before the popover opens, since this is the item that should get it
    // back.
    terminal->forceActiveFocus();
    ASSERT_TRUE(terminal->hasActiveFocus());

    testing::click(window, button);
    ASSERT_TRUE(c.showing());
    ASSERT_TRUE(settle([&] { return !c.loading() && c.rows().size() == 2; }));
    std::vector<QQuickItem*> labels;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->isVisible() && item->objectName() == "CheckpointSubject") labels.push_back(item);
        for (auto* child : item->childItems()) collect(child);
    };
    // Row items may be created late or replaced, so each try empties the list and collects again.
    // Width is tested too, because a label without a size has no picture to compare.
    ASSERT_TRUE(settle([&] {
        labels.clear();
        collect(window.contentItem());
        return labels.size() == 2 && labels[0]->width() > 0;
    }));
    // If the subject fitted whole, the rows would differ anyway and the comparison below would
    // prove nothing about the shortening.
    ASSERT_TRUE(labels[0]->property("truncated").toBool());
    const QImage shot = window.grabWindow();
    auto drawn = [&](QQuickItem* label) {
        return shot.copy(label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect());
    };
    // The pictures are compared because the text properties differ in any case. A cut at the end
    // would drop the times and draw both rows alike; a cut in the middle keeps them.
    EXPECT_TRUE(drawn(labels[0]) != drawn(labels[1])) << "both rows draw the same subject";

    // Escape closes it; the terminal did not get the key and has the keys again.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(settle([&] { return !c.showing(); }));
    EXPECT_EQ(terminal->property("escapes").toInt(), 0);
    EXPECT_TRUE(settle([&] { return terminal->hasActiveFocus(); }));
    // With the popover closed, the next Escape has to arrive at the terminal. The count going from
    // 0 to 1 also shows that the 0 above was not due to a counter that never works.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(terminal->property("escapes").toInt(), 1);
    delete button;
    delete terminal;
}

}  // namespace
}  // namespace kestrune
