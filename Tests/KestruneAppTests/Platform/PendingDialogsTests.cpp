/*
 * Drives the queued confirmation and folder requests, first directly and then through their QML
 * dialogs in a real window. A test starts a small coroutine that asks and stores the answer
 * through a pointer, then acts as the user and pumps the event loop until that optional is filled.
 * Answers arrive on a later turn of the loop, so they are waited for and not read at once. Where
 * one window serves several rounds, the tests also wait for the dialog to go away, since a
 * leftover one could satisfy the next round's lookups.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "../Shell/QuickTestItems.h"
#include "../Shell/ShellTestApp.h"
#include "Platform/PendingDialogs.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using testing::findVisibleItem;
using testing::pumpUntil;

// The request is taken by value because the coroutine outlives the caller's temporary once it
// suspends, and `out` has to stay alive until the answer. A QCoro task starts at once, so ask()
// has already run when this returns, and dropping the returned task does not stop it.
QCoro::Task<> record(PendingConfirmation* prompts, ConfirmationRequest request, std::optional<int>* out) {
    auto asked = prompts->ask(std::move(request));
    *out = co_await asked;
}

// The outer optional says whether an answer has come, the inner one whether it holds a folder:
// after Escape the outer is set and the inner is empty.
QCoro::Task<> recordFolder(PendingFolderChoice* folders, QString start, std::optional<std::optional<QString>>* out) {
    auto choosing = folders->choose("Choose a project folder", start, "Add");
    *out = co_await choosing;
}

// The tests expect 0 to be the button Return gives, and 2 the one given for Escape, for an answer
// out of range and for a request whose owner goes away.
ConfirmationRequest request(const QString& title) {
    return {title, "Informative text", {"Clean up", "Keep", "Cancel"}, 0, 2, 1, false};
}

class PendingDialogsTest : public ::testing::Test {
protected:
    // The comma expression runs shellApp() for its effect as each fixture is built, so the
    // application exists before a test body creates a window or a coroutine.
    bool app = (testing::shellApp(), true);
};

TEST_F(PendingDialogsTest, RequestsShowOneAtATimeAndAnswersResumeOnALaterTurn) {
    auto prompts = std::make_unique<PendingConfirmation>();
    std::optional<int> first, second, third;
    record(prompts.get(), request("First?"), &first);
    record(prompts.get(), request("Second?"), &second);
    ASSERT_TRUE(prompts->active());
    EXPECT_EQ(prompts->title(), "First?");
    EXPECT_EQ(prompts->buttons(), (QStringList{"Clean up", "Keep", "Cancel"}));

    prompts->answer(1);
    EXPECT_FALSE(first);  // never inside the answering call
    // The queue advances inside answer() itself, so the next title is there at once even though
    // the first coroutine has not resumed.
    EXPECT_EQ(prompts->title(), "Second?");
    ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, 1);

    prompts->answer(7);  // no such button: the cancel button
    ASSERT_TRUE(pumpUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, 2);
    EXPECT_FALSE(prompts->active());

    // A request still open when its owner goes is answered as cancelled.
    record(prompts.get(), request("Third?"), &third);
    // After ask() the coroutine uses only its awaitable and the output pointer, so it can still
    // finish with 2 once the object that took the request is destroyed.
    prompts.reset();
    ASSERT_TRUE(pumpUntil([&] { return third.has_value(); }));
    EXPECT_EQ(*third, 2);
}

// Loads a window holding one dialog of the named QML type. `window` belongs to the engine and
// stays null when the QML fails to load, so the tests assert it before use. Declare the pending
// object before this one, so that it is destroyed after the dialog bound to it.
struct DialogWindow {
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    explicit DialogWindow(QObject* pending, const char* type) {
        QByteArray qml = QByteArray("import QtQuick\nimport QtQuick.Controls\nimport Kestrune\n"
                                    "ApplicationWindow { id: win; width: 640; height: 480; visible: true\n"
                                    "  property QtObject target: null\n  ") +
                         type + " { pending: win.target }\n}\n";
        engine.loadData(qml);
        if (engine.rootObjects().isEmpty()) return;
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        // The dialog is created with a null `pending`; setting the window property afterwards
        // makes the binding deliver the real object.
        window->setProperty("target", QVariant::fromValue(pending));
    }
};

TEST_F(PendingDialogsTest, TheThemedDialogShowsTheRequestAndAnswersClicksAndKeys) {
    PendingConfirmation prompts;
    DialogWindow view(&prompts, "ConfirmationDialog");
    ASSERT_TRUE(view.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.window));
    QQuickItem* root = view.window->contentItem();

    std::optional<int> clicked;
    record(&prompts, request("Close this comparison?"), &clicked);
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(root, "ConfirmationDialogButton1") != nullptr; }));
    auto* title = findVisibleItem(root, "ConfirmationDialogTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), "Close this comparison?");
    EXPECT_EQ(findVisibleItem(root, "ConfirmationDialogMessage")->property("text").toString(), "Informative text");
    EXPECT_EQ(findVisibleItem(root, "ConfirmationDialogButton0")->property("text").toString(), "Clean up");
    QTest::qWait(300);  // the opening transition ends before the click lands
    testing::click(*view.window, findVisibleItem(root, "ConfirmationDialogButton1"));
    ASSERT_TRUE(pumpUntil([&] { return clicked.has_value(); }));
    EXPECT_EQ(*clicked, 1);
    EXPECT_TRUE(pumpUntil([&] { return !findVisibleItem(root, "ConfirmationDialogButton1"); }));

    // Escape answers the cancel button, Return the default one.
    for (auto [key, expected] : {std::pair{Qt::Key_Escape, 2}, std::pair{Qt::Key_Return, 0}}) {
        std::optional<int> answer;
        record(&prompts, request("Again?"), &answer);
        ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(root, "ConfirmationDialogButton0") != nullptr; }));
        QTest::qWait(300);
        QTest::keyClick(view.window, key);
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); })) << key;
        EXPECT_EQ(*answer, expected) << key;
        // The next round waits for Button0 to appear, so the closing dialog has to be gone first
        // or its button would be found instead.
        ASSERT_TRUE(pumpUntil([&] { return !findVisibleItem(root, "ConfirmationDialogButton0"); }));
    }
}

// The width a button's label draws its text in; a mnemonic marker draws nothing of its own.
double drawnWidth(QQuickItem* item) {
    if (item->inherits("QQuickText")) return item->property("contentWidth").toDouble();
    // The search goes depth first. A child whose subtree draws no text gives 0 and is passed over,
    // so the first label with a width wins.
    for (auto* child : item->childItems())
        if (double width = drawnWidth(child); width > 0) return width;
    return 0;
}

TEST_F(PendingDialogsTest, AnAmpersandInAButtonIsShownAsWritten) {
    PendingConfirmation prompts;
    DialogWindow view(&prompts, "ConfirmationDialog");
    ASSERT_TRUE(view.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.window));
    QQuickItem* root = view.window->contentItem();
    std::optional<int> answer;
    record(&prompts, {"Accept alpha?", "Merge it.", {"Accept & Merge", "Cancel"}, 0, 1, 0, true}, &answer);
    QQuickItem* accept = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (accept = findVisibleItem(root, "ConfirmationDialogButton0")) != nullptr; }));
    const QFont font = accept->property("font").value<QFont>();
    EXPECT_NEAR(drawnWidth(accept), QFontMetricsF(font).horizontalAdvance("Accept & Merge"), 1.0);
    // Were "&" taken as a mnemonic marker, the label would lose it and measure narrower, so the
    // width must also exceed the text without it by more than 2 pixels.
    EXPECT_GT(drawnWidth(accept), QFontMetricsF(font).horizontalAdvance("Accept Merge") + 2);
    QTest::qWait(300);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.window->grabWindow().save(QString(dir) + "/accept-merge.png");
    testing::click(*view.window, accept);
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 0);
}

// The folder dialog as a user meets it: Return on a folder with nothing to go into chooses it,
// on one with folders enters it, a double click enters, Add is never greyed and takes the folder
// shown when no row is picked, a typed path is gone to, Escape and Cancel give no folder.
TEST_F(PendingDialogsTest, TheFolderDialogAnswersTheKeysAndClicksWithAFolderOrNone) {
    PendingFolderChoice folders;
    DialogWindow view(&folders, "FolderChoiceDialog");
    ASSERT_TRUE(view.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.window));
    QQuickWindow& window = *view.window;
    QQuickItem* root = window.contentItem();
    // Found by name as a plain QObject, since its properties are read while it is closed as well
    // as open.
    QObject* dialog = window.findChild<QObject*>("FolderChoiceFolderDialog");
    ASSERT_TRUE(dialog);
    const auto start = testing::makeTempDir("folder-start");
    // "leaf" holds no folder, "project" holds one, and ".hidden" must stay out of the list.
    for (const char* folder : {"project/sub", "leaf", ".hidden"}) std::filesystem::create_directories(start / folder);
    auto path = [&](const char* sub) { return QString::fromStdString((start / sub).lexically_normal().string()); };
    // Rows may appear some time after the folder changes, so this waits for them. ASSERT cannot be
    // used in a lambda that returns a value, so a missing row is recorded as a failure and comes
    // back null.
    auto row = [&](const QString& name) {
        QQuickItem* found = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (found = findVisibleItem(root, "FolderChoiceRow_" + name)) != nullptr; }))
            << "no row " << name.toStdString();
        return found;
    };
    auto shown = [&] { return dialog->property("currentFolder").toUrl().toLocalFile(); };
    auto ask = [&](std::optional<std::optional<QString>>* out) {
        recordFolder(&folders, QString::fromStdString(start.string()), out);
        EXPECT_TRUE(pumpUntil([&] { return dialog->property("opened").toBool(); }));
        EXPECT_EQ(dialog->property("title").toString(), "Choose a project folder");
    };
    auto accept = [&] { return findVisibleItem(root, "FolderChoiceAccept"); };

    // Closed, the dialog lists no folder: a model that stayed would watch one and read it again
    // at each change in it.
    auto listing = [&] { return dialog->property("folderModel").value<QObject*>(); };
    EXPECT_EQ(listing(), nullptr);
    std::optional<std::optional<QString>> cancelled;
    ask(&cancelled);
    EXPECT_EQ(shown(), QString::fromStdString(start.string()));
    ASSERT_TRUE(row("leaf"));
    EXPECT_FALSE(findVisibleItem(root, "FolderChoiceRow_.hidden"));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return cancelled.has_value(); }));
    EXPECT_FALSE(*cancelled);
    EXPECT_TRUE(pumpUntil([&] { return listing() == nullptr; }));

    // The list has the keys: Down picks "leaf", which holds no folders, so Return chooses it.
    std::optional<std::optional<QString>> leaf;
    ask(&leaf);
    ASSERT_TRUE(row("leaf"));
    QTest::keyClick(&window, Qt::Key_Down);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return leaf.has_value(); }));
    ASSERT_TRUE(*leaf);
    EXPECT_EQ(**leaf, path("leaf"));
    // The answer can arrive before the dialog has finished closing, so the next request is held
    // back until it is hidden.
    ASSERT_TRUE(pumpUntil([&] { return !dialog->property("visible").toBool(); }));

    // Return on "project" enters it; Add, with no row picked there, takes "project".
    std::optional<std::optional<QString>> project;
    ask(&project);
    // One click only picks the row. Return then enters "project" because it holds "sub", and the
    // request stays unanswered until Add.
    testing::click(window, row("project"));
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(row("sub"));
    EXPECT_EQ(shown(), path("project"));
    EXPECT_FALSE(project.has_value());
    ASSERT_TRUE(accept());
    EXPECT_EQ(accept()->property("text").toString(), "Add");
    testing::click(window, accept());
    ASSERT_TRUE(pumpUntil([&] { return project.has_value(); }));
    ASSERT_TRUE(*project);
    EXPECT_EQ(**project, path("project"));
    ASSERT_TRUE(pumpUntil([&] { return !dialog->property("visible").toBool(); }));

    // Double clicks go down to an empty folder, which says so and is what Add takes.
    std::optional<std::optional<QString>> sub;
    ask(&sub);
    QQuickItem* projectRow = row("project");
    ASSERT_TRUE(projectRow);
    // mouseDClick takes window coordinates, so the middle of the row is mapped to the scene first.
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier,
                       projectRow->mapToScene(QPointF(projectRow->width() / 2, projectRow->height() / 2)).toPoint());
    QQuickItem* subRow = row("sub");
    ASSERT_TRUE(subRow);
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier,
                       subRow->mapToScene(QPointF(subRow->width() / 2, subRow->height() / 2)).toPoint());
    ASSERT_TRUE(pumpUntil([&] { return findVisibleItem(root, "FolderChoiceEmpty") != nullptr; }));
    EXPECT_EQ(shown(), path("project/sub"));
    EXPECT_TRUE(accept()->isEnabled());
    testing::click(window, accept());
    ASSERT_TRUE(pumpUntil([&] { return sub.has_value(); }));
    ASSERT_TRUE(*sub);
    EXPECT_EQ(**sub, path("project/sub"));
    ASSERT_TRUE(pumpUntil([&] { return !dialog->property("visible").toBool(); }));

    // A typed folder is gone to on Return; a typed path that is no folder says so and stays.
    std::optional<std::optional<QString>> typed;
    ask(&typed);
    QQuickItem* field = findVisibleItem(root, "FolderChoicePath");
    ASSERT_TRUE(field);
    testing::click(window, field);
    // The passes build on each other: the first leaves the dialog at "leaf", which is why the
    // second, with a path that does not exist, still expects "leaf" plus the notice.
    for (const auto& [text, expected, notFound] : {std::tuple{path("leaf"), path("leaf"), false},
                                                   std::tuple{path("nowhere"), path("leaf"), true}}) {
        // Ctrl+A selects what the field holds, so typing replaces the earlier path instead of
        // adding to it.
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        // A character outside Latin-1 would turn into 0 here, so the temporary path has to be free
        // of them.
        for (QChar c : text) QTest::keyClick(&window, c.toLatin1());
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_EQ(shown(), expected) << text.toStdString();
        EXPECT_EQ(findVisibleItem(root, "FolderChoiceNotFound") != nullptr, notFound) << text.toStdString();
    }
    testing::click(window, findVisibleItem(root, "FolderChoiceCancel"));
    ASSERT_TRUE(pumpUntil([&] { return typed.has_value(); }));
    EXPECT_FALSE(*typed);

    // A start folder that has gone opens at home, never at a folder Add would give though absent.
    std::optional<std::optional<QString>> gone;
    // Calls recordFolder directly because ask() passes `start` each time; "removed" was never
    // created.
    recordFolder(&folders, path("removed"), &gone);
    ASSERT_TRUE(pumpUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(shown(), QDir::homePath());
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return gone.has_value(); }));
    EXPECT_FALSE(folders.active());
}

}  // namespace
}  // namespace kestrune
