#include <gtest/gtest.h>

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

QCoro::Task<> record(PendingConfirmation* prompts, ConfirmationRequest request, std::optional<int>* out) {
    auto asked = prompts->ask(std::move(request));
    *out = co_await asked;
}

QCoro::Task<> recordFolder(PendingFolderChoice* folders, QString start, std::optional<std::optional<QString>>* out) {
    auto choosing = folders->choose("Choose a project folder", start, "Add");
    *out = co_await choosing;
}

ConfirmationRequest request(const QString& title) {
    return {title, "Informative text", {"Clean up", "Keep", "Cancel"}, 0, 2, 1, false};
}

class PendingDialogsTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(prompts->title(), "Second?");
    ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, 1);

    prompts->answer(7);  // no such button: the cancel button
    ASSERT_TRUE(pumpUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, 2);
    EXPECT_FALSE(prompts->active());

    // A request still open when its owner goes is answered as cancelled.
    record(prompts.get(), request("Third?"), &third);
    prompts.reset();
    ASSERT_TRUE(pumpUntil([&] { return third.has_value(); }));
    EXPECT_EQ(*third, 2);
}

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
        ASSERT_TRUE(pumpUntil([&] { return !findVisibleItem(root, "ConfirmationDialogButton0"); }));
    }
}

// The width a button's label draws its text in; a mnemonic marker draws nothing of its own.
double drawnWidth(QQuickItem* item) {
    if (item->inherits("QQuickText")) return item->property("contentWidth").toDouble();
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
    EXPECT_GT(drawnWidth(accept), QFontMetricsF(font).horizontalAdvance("Accept Merge") + 2);
    QTest::qWait(300);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.window->grabWindow().save(QString(dir) + "/accept-merge.png");
    testing::click(*view.window, accept);
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 0);
}

TEST_F(PendingDialogsTest, TheFolderDialogGivesTheChosenFolderOrNone) {
    PendingFolderChoice folders;
    DialogWindow view(&folders, "FolderChoiceDialog");
    ASSERT_TRUE(view.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.window));
    QObject* dialog = view.window->findChild<QObject*>("FolderChoiceFolderDialog");
    ASSERT_TRUE(dialog);
    auto start = testing::makeTempDir("folder-start");
    std::filesystem::create_directories(start / "project");

    std::optional<std::optional<QString>> cancelled;
    recordFolder(&folders, QString::fromStdString(start.string()), &cancelled);
    ASSERT_TRUE(pumpUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), "Choose a project folder");
    EXPECT_EQ(dialog->property("acceptLabel").toString(), "Add");
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QString::fromStdString(start.string())));
    QTest::qWait(300);
    QTest::keyClick(view.window, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return cancelled.has_value(); }));
    EXPECT_FALSE(*cancelled);

    std::optional<std::optional<QString>> chosen;
    recordFolder(&folders, QString::fromStdString(start.string()), &chosen);
    ASSERT_TRUE(pumpUntil([&] { return dialog->property("visible").toBool(); }));
    QString project = QString::fromStdString((start / "project").string());
    dialog->setProperty("selectedFolder", QUrl::fromLocalFile(project));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(pumpUntil([&] { return chosen.has_value(); }));
    ASSERT_TRUE(*chosen);
    EXPECT_EQ(**chosen, project);
    EXPECT_FALSE(folders.active());
}

}  // namespace
}  // namespace kestrune
