#pragma once
// A QML view shown in a window of its own.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {

struct QuickViewWindow {
    // The view made from the QML file at `url` with `properties`, filling a shown window of
    // `size`. On a fatal failure (the file does not load, the window is never exposed) `view`
    // stays null.
    void show(const QUrl& url, const QVariantMap& properties, QSize size) {
        QQmlComponent component(&engine, url);
        window.resize(size);
        object.reset(component.createWithInitialProperties(properties));
        ASSERT_TRUE(object) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(object.get());
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        view = item;
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> object;
    QQuickItem* view = nullptr;
};

}  // namespace kestrune::testing
