#pragma once
// Finding the items of a Qt Quick scene by object name, and clicking them.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QWindow>
#include <gtest/gtest.h>

namespace kestrune::testing {

// The first item under root (itself included) with the object name, depth first.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// The same, skipping items that are not visible and what lies under them.
inline QQuickItem* findVisibleItem(QQuickItem* root, const QString& name) {
    if (!root || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findVisibleItem(child, name)) return found;
    return nullptr;
}

// At the item's centre as laid out: items a change just made (a list's new rows) have no place
// until the scene's next polish, and a click before it would land on whatever lies there now.
inline void click(QWindow& window, QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(item, nullptr);
    if (auto* quick = qobject_cast<QQuickWindow*>(&window)) QQuickTest::qWaitForPolish(quick);
    QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, button, Qt::NoModifier, centre.toPoint());
}

inline void click(QWindow* window, QQuickItem* item) { click(*window, item); }

}  // namespace kestrune::testing
