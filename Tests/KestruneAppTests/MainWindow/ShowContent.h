#pragma once
// The window's content view over a window model, shown and exposed.
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "MainWindow/WindowModel.h"

namespace kestrune::testing {

inline std::unique_ptr<QQuickView> showContent(WindowModel& window, QSize size = {1100, 640}) {
    auto view = std::make_unique<QQuickView>();
    view->setInitialProperties({{"windowModel", QVariant::fromValue(&window)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
    EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->resize(size);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
}

}  // namespace kestrune::testing
