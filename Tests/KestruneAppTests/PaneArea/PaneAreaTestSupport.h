/*
 * Puts the real main panel QML on screen over a window model and gives tests raw item pointers to
 * measure and click. A test builds the model with window(), passes it to show(), and must keep it
 * alive longer than the view, which is handed only a pointer to it. Lookups walk the visual item
 * tree, so their results hold only while those items exist. The git helpers run the real program
 * in scratch folders and report trouble as gtest expectations.
 */
#pragma once
// Ground for the pane-area tests: a window model over a given state, the pane area shown in an
// offscreen Qt Quick window, item lookup by object name and a scratch git repository.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <functional>
#include <memory>

#include "../Panes/PanesTestSupport.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "PaneArea/MainPanelController.h"
#include "Support/Subprocess.h"

namespace kestrune::testing {

// Depth first, parent before children, the root itself included; a null root gives an empty list.
// Visibility is not looked at, so hidden items are found too.
inline std::vector<QQuickItem*> findAll(QQuickItem* root, const std::function<bool(QQuickItem*)>& match) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (match(item)) out.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    if (root) walk(root);
    return out;
}

inline std::vector<QQuickItem*> named(QQuickItem* root, const QString& name) {
    return findAll(root, [&](QQuickItem* i) { return i->objectName() == name; });
}

// In scene coordinates, which the tests pass to QTest as mouse positions. It is a snapshot: take
// it again after a layout change.
inline QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Runs git in `cwd`; fails the test when git does.
inline std::string git(const std::vector<std::string>& args, const std::string& cwd) {
    SubprocessOptions o;
    o.executable = "/usr/bin/git";
    o.arguments = args;
    o.workingDirectory = cwd;
    o.mergeStandardError = true;
    auto r = runSubprocess(o);
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    // Standard error is merged in, so the message holds git's own complaint.
    EXPECT_TRUE(r && r->succeeded()) << "git failed: " << (r ? r->standardOutput : r.error().message);
    return r ? r->standardOutput : "";
}

// A repository with one commit on "main".
inline std::string makeRepo(const std::string& name = "repo") {
    std::string path = (makeTempDir("git") / name).string();
    std::filesystem::create_directories(path);
    git({"init", "-q", "-b", "main"}, path);
    git({"config", "user.email", "t@example.invalid"}, path);
    git({"config", "user.name", "Test"}, path);
    std::ofstream(path + "/README") << "hello\n";
    git({"add", "README"}, path);
    git({"commit", "-q", "-m", "first"}, path);
    return path;
}

class PaneAreaTest : public LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        // Qt wants the graphics API chosen before the first QQuickWindow is made.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    // A state with one workspace at `path` whose only tab holds `terminals` terminal panes.
    static WorkspaceState stateWith(int terminals, std::optional<std::string> path = std::nullopt) {
        WorkspaceState s = WorkspaceState::preview();
        if (path) s.setWorkspacePath(*path, s.selectedSpaceID);
        for (int i = 0; i < terminals; ++i)
            s.splitAgentPane(AgentPane::Kind::terminal, PaneLayout::horizontal, false, std::nullopt);
        return s;
    }
    std::unique_ptr<WindowModel> window(WorkspaceState s, bool launches = false) {
        // The theme is a fixture member, so it outlives the models that are locals of a test body.
        return std::make_unique<WindowModel>(theme, std::move(s), launches, false);
    }
    std::unique_ptr<QQuickView> show(WindowModel& w, int width = 1000, int height = 600) {
        auto view = std::make_unique<QQuickView>();
        // Has to come before setSource(), which creates the root object and needs its model by
        // then.
        view->setInitialProperties({{"windowModel", QVariant::fromValue(&w)}});
        // Makes the root follow the window, so the exact sizes tests expect follow from the width
        // and height given here.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl("qrc:/Kestrune/PaneArea/MainPanelView.qml"));
        EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->resize(width, height);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QTest::qWait(50);
        return view;
    }
    static MainPanelController& panel(QQuickView& view) {
        // Needs a view whose root loaded and has its controller; nothing here checks for null.
        return *qobject_cast<MainPanelController*>(view.rootObject()->property("controller").value<QObject*>());
    }
    static void grab(QQuickView& view, const std::string& name) {
        view.grabWindow().save(QString::fromStdString((scratchRoot() / name).string()));
        if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/" + QString::fromStdString(name));
    }
    ThemeModel theme{ThemeModel::Values{}, false};
};

}  // namespace kestrune::testing
