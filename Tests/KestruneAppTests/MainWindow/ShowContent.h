#pragma once
// The window's content view over a window model, shown and exposed.
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "MainWindow/WindowModel.h"
#include "Platform/ToolTipRule.h"

namespace kestrune::testing {

// With `activate` the view also takes the keyboard, for tests that type into it.
inline std::unique_ptr<QQuickView> showContent(WindowModel& window, QSize size = {1100, 640}, bool activate = false) {
    auto view = std::make_unique<QQuickView>();
    view->setInitialProperties({{"windowModel", QVariant::fromValue(&window)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // The app's windows hide their tooltips when the user acts; this one does as they do.
    platform::boundToolTips();
    view->setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
    EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->resize(size);
    view->show();
    if (activate) {
        view->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    } else {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    return view;
}

}  // namespace kestrune::testing
