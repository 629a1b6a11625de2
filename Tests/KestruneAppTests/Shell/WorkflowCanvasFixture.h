#pragma once
// The board editor in a real window over a scratch WorkflowStore folder, for the tests that
// drive it: the store is the one the workflow services hand out, and the window shows
// WorkflowCanvasView on `controller`.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "Canvas/WorkflowCanvasController.h"
#include "Canvas/WorkflowCanvasServices.h"
#include "QuickTestItems.h"
#include "ShellTestApp.h"
#include "TestSupport.h"
#include "Workflow/WorkflowServices.h"
#include "Workflow/WorkflowStore.h"

namespace kestrune::testing {

template <class Store = WorkflowStore>
class WorkflowCanvasFixture : public ::testing::Test {
public:
    void SetUp() override {
        shellApp();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        store = std::make_shared<Store>(makeTempDir("wf"));
        WorkflowServices::shared().store = store;
        project = makeTempDir("proj").string();
    }
    void TearDown() override {
        object.reset();
        window.reset();
        controller.reset();
        WorkflowServices::shared().store.reset();
        WorkflowCanvasServices::shared() = {};
    }

    // The editor on `controller` in a window of `size`, `inputs` set on the view beside the
    // controller; the board area has the keyboard.
    void showCanvas(QSize size, QVariantMap inputs = {}) {
        inputs["controller"] = QVariant::fromValue(controller.get());
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Canvas/WorkflowCanvasView.qml"));
        object.reset(component.createWithInitialProperties(inputs));
        ASSERT_TRUE(object) << component.errorString().toStdString();
        auto* view = qobject_cast<QQuickItem*>(object.get());
        view->setParentItem(window->contentItem());
        view->setSize(window->size());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        area = findItem(view, "WorkflowCanvasArea");
        ASSERT_NE(area, nullptr);
        area->forceActiveFocus();
        QTest::qWait(20);
    }
    // The one board the project has in the store.
    WorkflowBoard saved() {
        auto boards = store->boards(project);
        EXPECT_EQ(boards.size(), 1u);
        return boards.empty() ? WorkflowBoard{} : boards.front();
    }

    AppFirst app;
    std::shared_ptr<Store> store;
    std::string project;
    QQmlEngine engine;
    std::unique_ptr<WorkflowCanvasController> controller;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> object;
    QQuickItem* area = nullptr;
};

}  // namespace kestrune::testing
